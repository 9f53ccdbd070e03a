"""Read XRA archives, mount them as a stack and decode the soul-emote
catalog, from Python.

    import quellmark
    with quellmark.open_archive("base.xra") as archive:
        for entry in archive:
            print(entry.key, entry.size)

Every object may be shared between threads for reading; reads release the
GIL. Failures raise quellmark.Error or one of its subclasses, whose str()
is the library's message and whose causes follow as __cause__.
"""

from ._errors import (
    ClosedError,
    Error,
    FileError,
    FormatError,
    NamespaceError,
    NotFoundError,
    OutOfMemoryError,
    WriteError,
)
from ._values import (
    Conflict,
    Holder,
    NewEntry,
    Pose,
    Resolution,
    Served,
    Skipped,
    Source,
    Token,
    Which,
)
from ._native import (
    Archive,
    Catalog,
    ChatPoseTable,
    Entry,
    Key,
    Stack,
    mount,
    open_archive,
    write_archive,
)

__all__ = [
    "Archive",
    "Catalog",
    "ChatPoseTable",
    "ClosedError",
    "Conflict",
    "Entry",
    "Error",
    "FileError",
    "FormatError",
    "Holder",
    "Key",
    "NamespaceError",
    "NewEntry",
    "NotFoundError",
    "OutOfMemoryError",
    "Pose",
    "Resolution",
    "Served",
    "Skipped",
    "Source",
    "Stack",
    "Token",
    "Which",
    "WriteError",
    "mount",
    "open_archive",
    "write_archive",
]

for _name in __all__:
    globals()[_name].__module__ = __name__
del _name
