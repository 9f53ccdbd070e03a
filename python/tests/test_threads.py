"""One archive and one stack shared by threads reading at once."""

import threading

import quellmark


def test_threads_share_an_archive_and_a_stack(builder):
    rows = [("gfx", i, bytes([i]) * (1000 + i), i % 2 == 0, False, "") for i in range(40)]
    path = builder.pack("shared.xra", rows)
    expected = {i: bytes([i]) * (1000 + i) for i in range(40)}
    failures = []
    with quellmark.open_archive(path) as archive, quellmark.mount(path) as stack:

        def work(start):
            try:
                for round_ in range(20):
                    for i in range(start, 40, 4):
                        assert archive.read("gfx", i) == expected[i]
                        assert stack.read("gfx", i) == expected[i]
                        assert bytes(archive.view("gfx", i)) == expected[i]
                    assert len(list(archive)) == 40
            except Exception as error:  # reported below, with its thread
                failures.append(error)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert failures == []
