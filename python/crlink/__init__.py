# SPDX-License-Identifier: MIT
"""The KORVEN (CAMAC) and TASLIN (VME) crate controllers from Python.

The compiled part, crlink._crlink, is linked exactly like the command-line
tools: on the emulation in a default build, before the maker's library in a
lab build.  CRLINK_EMULATE, CRLINK_REPLAY, CRLINK_TRACE, CRLINK_FAULTS and
CRLINK_TIMING mean here what they mean for the tools (crlink-emu(7));
configure() sets or removes them from a script, and leaves alone those it is
not given.

    import crlink
    crlink.configure(emulate="korven")
    with crlink.open() as c:
        d, q, x = c.read(1, 0, 0)

Every library call holds one lock of the process and runs without the GIL,
so threads may share controllers; a controller belongs to the process that
opened it (open it again in a forked child).  Errors:

- crlink.Error (an OSError), with .function, .result and .serial, for every
  negative result of every call and for crlink_device_open's null handle.
- crlink.BatchError, a crlink.Error, for the command that stopped execute(),
  and crlink.BatchInterrupted, a KeyboardInterrupt, for a Ctrl-C that did;
  both with .index and .results (the commands before it).
- crlink.NotFound and crlink.OpenError, both crlink.Error, from open().
- crlink.ReplayMismatch, a crlink.Error, for a call off the recording of a
  replay (CRLINK_REPLAY), with the recorded and the called line.

The layer's messages (a misspelt name, a diversion, a replay off its
recording, a trace in trouble) are WARNINGs of logging.getLogger("crlink").
- ValueError for a call on a closed controller (no library call is made)
  and for arguments the library cannot take.
"""

from __future__ import annotations

import importlib.util
import os
import sys
from typing import TYPE_CHECKING, Any, Callable, Optional, Union

try:
    from . import _build
except ImportError:
    raise ImportError(f"{os.path.dirname(__file__)} holds crlink's sources without the built "
                      f"extension: import crlink from a build (PYTHONPATH=BUILD/python) or from "
                      f"an install", name=__name__) from None


def _wrong_python() -> Optional[str]:
    """Why this interpreter cannot load the extension, when it is another
    Python than the one the extension was built for; None when it is that one."""
    import platform
    import sysconfig

    if sysconfig.get_config_var("EXT_SUFFIX") == _build.EXTENSION_SUFFIX:
        return None
    return (f"crlink's extension was built for {_build.PYTHON} (Python {_build.PYTHON_VERSION}), "
            f"but this is {sys.executable or 'an unnamed interpreter'} (Python "
            f"{platform.python_version()}), which cannot load it: run the script with "
            f"{_build.PYTHON}, or build crlink for this Python "
            f"(cmake -DCRLINK_PYTHON={sys.executable or 'PYTHON'})")


try:
    from . import _crlink
except ImportError:
    _reason = _wrong_python()
    if _reason is None:
        raise
    raise ImportError(_reason, name=__name__) from None
# execute() and the reads into buffers use numpy, which the extension
# imports at its first use: its absence is said here, without the cost of
# the import.
if importlib.util.find_spec("numpy") is None:
    raise ImportError(f"crlink needs numpy, which {sys.executable} does not find: install it "
                      f"for this Python (for Debian's /usr/bin/python3, the package "
                      f"python3-numpy)", name=__name__)

from ._crlink import (
    BatchError,
    BatchInterrupted,
    BatchResult,
    Controller,
    Error,
    NotFound,
    OpenError,
    ReadResult,
    ReplayMismatch,
    WriteResult,
    controllers,
    protect_file as _protect_file,
    set_program_name,
)
from . import presets
from .acquisition import (
    Acquisition,
    Counts,
    RaggedEvents,
    Readout,
    RegisterWrite,
    backend,
    stack_word,
)

if TYPE_CHECKING:
    import numpy
    from _typeshed import ReadableBuffer

__all__ = [
    "Acquisition",
    "backend",
    "BatchError",
    "BatchInterrupted",
    "BatchResult",
    "configure",
    "Controller",
    "controllers",
    "Counts",
    "Error",
    "NotFound",
    "open",
    "OpenError",
    "presets",
    "protect_file",
    "RaggedEvents",
    "Readout",
    "ReadResult",
    "RegisterWrite",
    "ReplayMismatch",
    "set_program_name",
    "stack_word",
    "upgrade_firmware",
    "WriteResult",
]


def __dir__() -> list[str]:
    """The API (__all__) and the module's own attributes, not what it imports."""
    return sorted({*__all__, *(name for name in globals() if name.startswith("__"))})


_PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def open(serial: Optional[str] = None, device: Optional[int] = None) -> Controller:
    """Discovers the controllers and opens one, as the tools' --serial and
    --device choose it: entry 0 by default, the one controller with `serial`,
    or entry `device` of the device table (the index controllers() gives).

    Raises NotFound (nothing attached, an unknown serial, a serial that
    several entries share, naming them, or an empty entry) or OpenError.
    """
    if device is not None and (isinstance(device, bool) or not isinstance(device, int)):
        raise TypeError(f"device must be an int, not {type(device).__name__}")
    if serial is not None and not isinstance(serial, str):
        raise TypeError(f"serial must be a str, not {type(serial).__name__}")
    return _crlink._open(serial, device)


class _Unchanged:
    """The default of configure()'s parameters: the variable stays as it is."""

    def __repr__(self) -> str:
        return "unchanged"


_UNCHANGED = _Unchanged()

# configure()'s parameters: the variable each one sets, and whether it names a file.
_VARIABLES = {
    "emulate": ("CRLINK_EMULATE", False),
    "replay": ("CRLINK_REPLAY", True),
    "trace": ("CRLINK_TRACE", True),
    "faults": ("CRLINK_FAULTS", False),
    "timing": ("CRLINK_TIMING", False),
}


def _setting(parameter: str, value: object) -> Optional[str]:
    """The text that configure() gives the variable of `parameter`, or None to remove it."""
    if value is None:
        return None
    names_file = _VARIABLES[parameter][1]
    if names_file and isinstance(value, (str, bytes, os.PathLike)):
        text = os.fsdecode(value)
    elif isinstance(value, str):
        text = value
    else:
        wanted = "a path (str, bytes or os.PathLike)" if names_file else "a str"
        raise TypeError(f"{parameter} must be {wanted} or None, not {type(value).__name__}")
    if "\0" in text:
        raise ValueError(f"{parameter} holds a NUL character, which no environment variable can")
    return text


def configure(
    emulate: Union[Optional[str], _Unchanged] = _UNCHANGED,
    replay: Union[Optional[_PathLike], _Unchanged] = _UNCHANGED,
    trace: Union[Optional[_PathLike], _Unchanged] = _UNCHANGED,
    faults: Union[Optional[str], _Unchanged] = _UNCHANGED,
    timing: Union[Optional[str], _Unchanged] = _UNCHANGED,
    *,
    clear: bool = False,
) -> None:
    """Sets or removes CRLINK_EMULATE, CRLINK_REPLAY, CRLINK_TRACE,
    CRLINK_FAULTS and CRLINK_TIMING for the process (os.environ, so child
    processes see them too), and changes only those it is given: a parameter
    left out leaves its variable as it is, whether configure() set it or the
    caller exported it; None removes it; a string sets it, an empty one too
    (CRLINK_EMULATE="" attaches nothing).  clear=True removes all five
    first, so that only those given are set.  `replay` and `trace` are paths
    (str, bytes or os.PathLike).  Nothing is changed when a value is refused
    (TypeError, ValueError).

    The variables take effect at the next discovery (controllers() or
    open()): the front layer reads them at its first use (the import) and
    at each discovery.  A replay given here starts from its first line at
    that discovery, also when it is the recording already in use.  Limits:
    fail@K counts the library calls from the process's first one, across
    configure() calls; an unplug@K is not undone.
    """
    given = {"emulate": emulate, "replay": replay, "trace": trace, "faults": faults,
             "timing": timing}
    changes: dict[str, Optional[str]] = {}
    if clear:
        changes = {variable: None for variable, _ in _VARIABLES.values()}
    for parameter, value in given.items():
        if not isinstance(value, _Unchanged):
            changes[_VARIABLES[parameter][0]] = _setting(parameter, value)
    _crlink.configure(changes)


def protect_file(path: _PathLike) -> None:
    """Names a file the script reads or writes itself: a trace is never
    written into it, under any name (crlink_trace_protect_file)."""
    _protect_file(os.fsdecode(os.fspath(path)))


def upgrade_firmware(
    controller: Controller,
    path: Optional[_PathLike] = None,
    force: bool = False,
    progress: Optional[Callable[[int, int], object]] = None,
    *,
    data: Union[ReadableBuffer, numpy.ndarray[Any, Any], None] = None,
    kind: Optional[str] = None,
) -> int:
    """Programs a firmware image into the controller, as taslin_flash and
    korven_flash do (one procedure), and returns the new firmware ID (TASLIN
    all 32 bits of register 0, KORVEN the low 16).

    The image is the file at `path` (str, bytes or os.PathLike: a bytes
    argument is a path too), or, given as `data=`, the image itself in
    memory (a bytes-like object); one of the two, never both (TypeError).
    (Earlier, bytes in place of the path were taken as the image: pass
    such bytes as data= now.)  A trace is never written into the image's file.
    `kind` ("taslin" or "korven") names the controller's kind; without it,
    the kind whose read of register 0 answers.  Unless `force`, register 0
    must read the kind's way (crlink.Error otherwise, nothing programmed) and
    an image with data past the programmed area is refused (ValueError).  The
    first block that fails stops the run without a reset (crlink.Error,
    function crlink_flashblock_program); a failed reset raises crlink.Error
    (function crlink_reset_toggle) and no ID is read.  Each block is followed
    by a 30 ms pause of this thread's processor time; a run takes at least
    24.9 s (TASLIN) or 15.36 s (KORVEN).

    `progress(done, blocks)` is called before the first block (done 0) and
    after each block.  It runs while the upgrade holds the controller
    library: a crlink call from inside it raises RuntimeError.  Ctrl-C is held
    until the procedure has ended, then raised as KeyboardInterrupt; any
    exception of `progress` is kept and raised after the procedure the same
    way.  Main thread only.  The controller is never closed here.
    """
    return _crlink.upgrade_firmware(controller, path, force, progress, data=data, kind=kind)


def _script_name() -> Optional[str]:
    argv = getattr(sys, "argv", None)
    if not argv or not argv[0] or argv[0] in ("-c", "-m", "-"):
        return None
    return os.path.basename(argv[0])


# A trace's header names the script, not the interpreter.
if _script_name():
    set_program_name(_script_name())  # type: ignore[arg-type]
