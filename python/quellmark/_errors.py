"""The exceptions of quellmark: one base, one class per kind of failure."""

import os


class Error(Exception):
    """A failure reported by the archive or content library.

    str() is the library's own message. ``kind`` names the library's error
    variant ("Corruption", "NotFound", ...) when there is one. The causes
    under the message follow as ``__cause__``, nearest first.
    """

    def __init__(self, message, kind=None):
        super().__init__(message)
        self.message = message
        self.kind = kind

    def __str__(self):
        return self.message


class FormatError(Error, ValueError):
    """Bytes that are not a valid archive, table or record: bad magic, an
    unsupported version, sizes or offsets that do not fit, data that does
    not decompress, a file that ends early."""


class NamespaceError(Error, ValueError):
    """A namespace label the archive format does not allow."""


class NotFoundError(Error, KeyError):
    """No entry for the key, or no such token in a catalog."""


class FileError(Error, OSError):
    """An operating-system failure. ``errno``, ``strerror`` and ``filename``
    are set as on OSError; str() stays the library's message."""

    def __init__(self, message, kind=None, errno=None, filename=None):
        super().__init__(message, kind)
        self.errno = errno
        self.strerror = os.strerror(errno) if errno is not None else None
        self.filename = filename


class WriteError(Error, ValueError):
    """An archive that cannot be written as given: a repeated key, an
    invalid label or level, contents too large."""


class OutOfMemoryError(Error, MemoryError):
    """The process ran out of memory."""


class ClosedError(Error, ValueError):
    """An archive or stack used after close()."""
