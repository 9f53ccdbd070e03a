"""The records quellmark answers with. Each is an immutable value: equal
when its fields are, hashable, and valid for as long as it is kept."""

from dataclasses import dataclass, field


@dataclass(frozen=True, slots=True)
class Holder:
    """One archive's copy of a key, and whether it is the copy served."""

    archive: str
    size: int
    compressed: bool
    fallback: bool
    serves: bool

    def to_dict(self):
        """The fields as ``xra which --json`` writes a holder."""
        return {
            "archive": self.archive,
            "size": self.size,
            "compressed": self.compressed,
            "fallback": self.fallback,
            "serves": self.serves,
        }


def _key_dict(key):
    return {"namespace": key.namespace, "file_id": "0x%08X" % key.file_id}


@dataclass(frozen=True, slots=True)
class Which:
    """Which archives of a stack hold a key, and which of them serves it.

    ``served_by`` is the serving archive's displayed path, None when no
    archive holds the key; ``reason`` says why it serves ("first regular
    copy" or "first fallback copy"). ``unread`` lists archives after the
    served one whose lookup failed: they cannot change the answer, only
    leave ``holders`` short.
    """

    key: object
    served_by: object
    reason: object
    holders: tuple
    unread: tuple = ()

    def to_dict(self):
        """The fields as ``xra which --json`` writes them."""
        return {
            "key": _key_dict(self.key),
            "served_by": self.served_by,
            "holders": [h.to_dict() for h in self.holders],
        }


@dataclass(frozen=True, slots=True)
class Conflict:
    """A key more than one archive of a stack holds, with every copy."""

    key: object
    served_by: str
    reason: str
    holders: tuple

    def to_dict(self):
        """The fields as ``xra conflicts --json`` writes one conflict."""
        return {
            "key": _key_dict(self.key),
            "served_by": self.served_by,
            "reason": self.reason,
            "holders": [h.to_dict() for h in self.holders],
        }


@dataclass(frozen=True, slots=True)
class Served:
    """An entry a stack serves: the entry, the position of its archive in
    mount order, that archive's displayed path, and why it serves."""

    entry: object
    source: int
    archive: str
    reason: str


@dataclass(frozen=True, slots=True)
class Source:
    """A mounted archive: its path as mounted, the path as shown in
    messages and JSON, and its namespace labels in stored order."""

    path: str
    shown: str
    namespaces: tuple


@dataclass(frozen=True, slots=True)
class Skipped:
    """An archive of a mounted directory that was not mounted, and why."""

    path: str
    reason: str

    def to_dict(self):
        """The fields as ``--json`` writes a skipped archive."""
        return {"path": self.path, "reason": self.reason}


@dataclass(frozen=True, slots=True)
class Resolution:
    """What a token resolves to: its pose and that pose's emote texts,
    None where the catalog has no entry for the pose."""

    token: str
    pose: str
    my_emote: object
    other_emote: object

    def to_dict(self):
        """The fields as ``xra catalog --json`` writes a token's row."""
        return {
            "token": self.token,
            "pose": self.pose,
            "my_emote": self.my_emote,
            "other_emote": self.other_emote,
        }


@dataclass(frozen=True, slots=True)
class Token:
    """A chat token of a catalog and the pose it names (which need not
    exist). ``resolve()`` looks it up as ``posecat --token`` does."""

    token: str
    pose: str
    _catalog: object = field(default=None, compare=False, repr=False, hash=False)

    def resolve(self):
        """The token's resolution in the catalog it came from."""
        return self._catalog.resolve(self.token)


@dataclass(frozen=True, slots=True)
class Pose:
    """A pose of a catalog and its emote texts."""

    pose: str
    my_emote: str
    other_emote: str


@dataclass(frozen=True, slots=True)
class NewEntry:
    """An entry for write_archive: its key, its contents (any bytes-like
    object), and how to store it. ``level`` is the zstd level of a
    compressed entry (3 when None); giving one for an entry stored plain
    is an error, as in an ``xra pack`` manifest."""

    namespace: str
    file_id: int
    data: object
    compress: bool = False
    fallback: bool = False
    level: object = None
    type_id: int = 0
