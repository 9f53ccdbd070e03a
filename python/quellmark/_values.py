"""The records quellmark answers with. Each is an immutable value: equal
when its fields are, hashable, and valid for as long as it is kept."""


class _Record:
    """Fields set once, by position or name; compared, hashed and shown by
    the fields in ``_fields`` (written by hand rather than with dataclasses,
    whose import would cost more than the rest of the module's)."""

    __slots__ = ()
    _fields = ()
    _defaults = {}
    _hidden = ()  # fields kept but neither compared nor shown

    def __init__(self, *args, **kwargs):
        names = self._fields + self._hidden
        if len(args) > len(names):
            raise TypeError("%s takes at most %d arguments" % (type(self).__name__, len(names)))
        values = dict(zip(names, args))
        for name, value in kwargs.items():
            if name not in names or name in values:
                raise TypeError("%s got an unexpected or repeated argument %r" % (type(self).__name__, name))
            values[name] = value
        for name in names:
            if name not in values:
                if name not in self._defaults:
                    raise TypeError("%s is missing the argument %r" % (type(self).__name__, name))
                values[name] = self._defaults[name]
            object.__setattr__(self, name, values[name])

    def __setattr__(self, name, value):
        raise AttributeError("%s is immutable" % type(self).__name__)

    def __delattr__(self, name):
        raise AttributeError("%s is immutable" % type(self).__name__)

    def _values(self):
        return tuple(getattr(self, name) for name in self._fields)

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return self._values() == other._values()

    def __hash__(self):
        return hash(self._values())

    def __repr__(self):
        return "%s(%s)" % (
            type(self).__name__,
            ", ".join("%s=%r" % (n, getattr(self, n)) for n in self._fields),
        )


class Holder(_Record):
    """One archive's copy of a key, and whether it is the copy served."""

    __slots__ = ('archive', 'size', 'compressed', 'fallback', 'serves')
    _fields = ('archive', 'size', 'compressed', 'fallback', 'serves')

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


class Which(_Record):
    """Which archives of a stack hold a key, and which of them serves it.

    ``served_by`` is the serving archive's displayed path, None when no
    archive holds the key; ``reason`` says why it serves ("first regular
    copy" or "first fallback copy"). ``unread`` lists archives after the
    served one whose lookup failed: they cannot change the answer, only
    leave ``holders`` short.
    """

    __slots__ = ('key', 'served_by', 'reason', 'holders', 'unread')
    _fields = ('key', 'served_by', 'reason', 'holders', 'unread')
    _defaults = {'unread': ()}

    def to_dict(self):
        """The fields as ``xra which --json`` writes them."""
        return {
            "key": _key_dict(self.key),
            "served_by": self.served_by,
            "holders": [h.to_dict() for h in self.holders],
        }


class Conflict(_Record):
    """A key more than one archive of a stack holds, with every copy."""

    __slots__ = ('key', 'served_by', 'reason', 'holders')
    _fields = ('key', 'served_by', 'reason', 'holders')

    def to_dict(self):
        """The fields as ``xra conflicts --json`` writes one conflict."""
        return {
            "key": _key_dict(self.key),
            "served_by": self.served_by,
            "reason": self.reason,
            "holders": [h.to_dict() for h in self.holders],
        }


class Served(_Record):
    """An entry a stack serves: the entry, the position of its archive in
    mount order, that archive's displayed path, and why it serves."""

    __slots__ = ('entry', 'source', 'archive', 'reason')
    _fields = ('entry', 'source', 'archive', 'reason')


class Source(_Record):
    """A mounted archive: its path as mounted, the path as shown in
    messages and JSON, and its namespace labels in stored order."""

    __slots__ = ('path', 'shown', 'namespaces')
    _fields = ('path', 'shown', 'namespaces')


class Skipped(_Record):
    """An archive of a mounted directory that was not mounted, and why."""

    __slots__ = ('path', 'reason')
    _fields = ('path', 'reason')

    def to_dict(self):
        """The fields as ``--json`` writes a skipped archive."""
        return {"path": self.path, "reason": self.reason}


class Resolution(_Record):
    """What a token resolves to: its pose and that pose's emote texts,
    None where the catalog has no entry for the pose."""

    __slots__ = ('token', 'pose', 'my_emote', 'other_emote')
    _fields = ('token', 'pose', 'my_emote', 'other_emote')

    def to_dict(self):
        """The fields as ``xra catalog --json`` writes a token's row."""
        return {
            "token": self.token,
            "pose": self.pose,
            "my_emote": self.my_emote,
            "other_emote": self.other_emote,
        }


class Token(_Record):
    """A chat token of a catalog and the pose it names (which need not
    exist). ``resolve()`` looks it up as ``posecat --token`` does."""

    __slots__ = ('token', 'pose', '_catalog')
    _fields = ('token', 'pose')
    _hidden = ('_catalog',)
    _defaults = {'_catalog': None}

    def resolve(self):
        """The token's resolution in the catalog it came from."""
        return self._catalog.resolve(self.token)


class Pose(_Record):
    """A pose of a catalog and its emote texts."""

    __slots__ = ('pose', 'my_emote', 'other_emote')
    _fields = ('pose', 'my_emote', 'other_emote')


class NewEntry(_Record):
    """An entry for write_archive: its key, its contents (any bytes-like
    object), and how to store it. ``level`` is the zstd level of a
    compressed entry (3 when None); giving one for an entry stored plain
    is an error, as in an ``xra pack`` manifest."""

    __slots__ = ('namespace', 'file_id', 'data', 'compress', 'fallback', 'level', 'type_id')
    _fields = ('namespace', 'file_id', 'data', 'compress', 'fallback', 'level', 'type_id')
    _defaults = {'compress': False, 'fallback': False, 'level': None, 'type_id': 0}
