# SPDX-License-Identifier: MIT
"""The KORVEN (CAMAC) and TASLIN (VME) crate controllers from Python.

The compiled part, crlink._crlink, is linked exactly like the command-line
tools: on the emulation in a default build, before the maker's library in a
lab build.  CRLINK_EMULATE, CRLINK_REPLAY, CRLINK_TRACE and CRLINK_FAULTS
mean here what they mean for the tools (crlink-emu(7)); configure() sets
them from a script.

    import crlink
    crlink.configure(emulate="korven")
    with crlink.open() as c:
        d, q, x = c.read(1, 0, 0)

Every library call holds one lock of the process and runs without the GIL,
so threads may share controllers.  Errors:

- crlink.Error (an OSError), with .function and .result, for the results the
  tools treat as failures: crlink_device_open's null handle, a negative
  CAMAC_read, crlink_bulk_read, crlink_usbfifo_read, register read or
  crlink_device_close.  z(), c(), inhibit(), write(), load_stack() and
  write_register() return the library's result unexamined, as the tools do.
- crlink.NotFound and crlink.OpenError, both crlink.Error, from open().
- ValueError for a call on a closed controller (no library call is made)
  and for arguments the library cannot take.
"""

from __future__ import annotations

import os
import sys
from typing import Callable, Optional, Union

from . import _crlink
from ._crlink import (
    BatchResult,
    Controller,
    Error,
    NotFound,
    OpenError,
    ReadResult,
    WriteResult,
    controllers,
    protect_file as _protect_file,
    set_program_name,
)
from . import presets
from ._version import VERSION as __version__
from .acquisition import (
    Acquisition,
    Counts,
    RaggedEvents,
    Readout,
    RegisterWrite,
    backend,
    stack_word,
)
from .runfile import RunData, RunFile, read_run

__all__ = [
    "Acquisition",
    "BatchResult",
    "Controller",
    "Error",
    "NotFound",
    "OpenError",
    "ReadResult",
    "WriteResult",
    "configure",
    "Counts",
    "RaggedEvents",
    "Readout",
    "RegisterWrite",
    "RunData",
    "RunFile",
    "backend",
    "presets",
    "stack_word",
    "controllers",
    "open",
    "protect_file",
    "read_run",
    "set_program_name",
    "upgrade_firmware",
]

_PathLike = Union[str, "os.PathLike[str]"]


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


def _text(value: Optional[_PathLike]) -> Optional[str]:
    return None if value is None else os.fspath(value)


def configure(
    emulate: Optional[str] = None,
    replay: Optional[_PathLike] = None,
    trace: Optional[_PathLike] = None,
    faults: Optional[str] = None,
) -> None:
    """Sets CRLINK_EMULATE, CRLINK_REPLAY, CRLINK_TRACE and CRLINK_FAULTS for
    the process (os.environ, so child processes see them too) and removes
    those not given.  They take effect at the next discovery (controllers()
    or open()): the front layer reads them at its first use (the import)
    and at each discovery.  Limits: fail@K counts the library calls from the
    process's first one, across configure() calls; an unplug@K is not undone.
    An empty string is set, not removed (CRLINK_EMULATE="" attaches nothing).
    """
    _crlink.configure(emulate, _text(replay), _text(trace), _text(faults))


def protect_file(path: _PathLike) -> None:
    """Names a file the script reads or writes itself: a trace is never
    written into it, under any name (crlink_trace_protect_file)."""
    _protect_file(os.fsdecode(os.fspath(path)))


def upgrade_firmware(
    controller: Controller,
    image: Union[_PathLike, bytes, bytearray, memoryview],
    force: bool = False,
    progress: Optional[Callable[[int, int], object]] = None,
    *,
    kind: Optional[str] = None,
) -> int:
    """Programs a firmware image into the controller, as taslin_flash and
    korven_flash do (one procedure), and returns the new firmware ID (TASLIN
    all 32 bits of register 0, KORVEN the low 16).

    `image` is a file (a path) or the image's bytes.  `kind` ("taslin" or
    "korven") names the controller's kind; without it, the kind whose read
    of register 0 answers.  Unless `force`, register 0 must read the kind's
    way (crlink.Error otherwise, nothing programmed) and an
    image with data past the programmed area is refused (ValueError).  The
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
    return _crlink.upgrade_firmware(controller, image, force, progress, kind=kind)


def _script_name() -> Optional[str]:
    argv = getattr(sys, "argv", None)
    if not argv or not argv[0] or argv[0] in ("-c", "-m", "-"):
        return None
    return os.path.basename(argv[0])


# A trace's header names the script, not the interpreter.
if _script_name():
    set_program_name(_script_name())  # type: ignore[arg-type]
