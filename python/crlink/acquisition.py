# SPDX-License-Identifier: MIT
"""Acquisition runs: the KORVEN's readout stack, run by the controller on
each trigger, its events drained continuously by a thread of the extension
(without the GIL) into a ring buffer on the host, and taken from there as
numpy arrays.

    import crlink
    from crlink import presets
    with crlink.open() as c, crlink.Acquisition(c, presets.adc2249()) as run:
        for events in run:          # numpy uint32, events x 13 words
            ...
            if run.delivered >= 100000:
                run.stop()
    print(run.delivered, run.dropped, run.lost, run.ran)

The run makes only the calls that the Readout names, besides register 0
read once before the set-up (firmware_id) and its bulk reads: every one
through the controller library, so CRLINK_TRACE records it and
CRLINK_REPLAY replays it as any tool's calls.
"""

from __future__ import annotations

import atexit
import logging
import operator
import os
import time
import weakref
from typing import TYPE_CHECKING, Any, Iterable, Iterator, NamedTuple, Optional, Sequence, Tuple, Union

from . import _crlink

if TYPE_CHECKING:  # numpy is the extension's to import, at its first use
    import numpy as np
    import numpy.typing as npt

__all__ = [
    "Acquisition",
    "Counts",
    "RaggedEvents",
    "Readout",
    "RegisterWrite",
    "backend",
    "stack_word",
]

_MAX_STACK_WORDS = 255
_LONG_MIN, _LONG_MAX = -(2**63), 2**63 - 1
_INT_MAX = 2**31 - 1
_COUNTED_LONGEST = 1 + 0xFFFF  # a header and at most 65535 data words
_WRITE_FUNCTIONS = range(16, 24)
# The emulation's registers that count the events lost and run while its
# continuous trigger (CRLINK_TIMING=trigger=...) is on.
_LOST_REGISTER, _RAN_REGISTER = 14, 15
_BLOCK_WORDS = 1 << 20  # at most this many words a block (4 MiB), at least one event
_POLL = 0.05  # seconds a wait lasts before Python looks at its signals again
_STOP_JOIN = 30.0  # seconds a stop at Ctrl-C or at exit waits for the run's end


class RegisterWrite(NamedTuple):
    """A call of a Readout's list: crlink_register_write(address, value)."""

    address: int
    value: int


Call = Union[RegisterWrite, Tuple[int, int, int], Tuple[int, int, int, int]]
Layout = Union[str, Tuple[str, int]]


class RaggedEvents(NamedTuple):
    """A block of events of different lengths: event i is
    words[offsets[i]:offsets[i + 1]] (len(offsets) is the events + 1)."""

    words: npt.NDArray[np.uint32]
    offsets: npt.NDArray[np.uint64]


Block = Union["npt.NDArray[np.uint32]", RaggedEvents]


class Counts(NamedTuple):
    """The run's figures at one moment.

    delivered: events kept on the host (in the ring buffer or taken);
    dropped: events the ring buffer had no room for (when_full="drop", or
    after a stop the consumer did not make room for within 2 s);
    lost, ran: the triggers the controller lost (its buffer full) and all it
    counted (the events it ran and those it lost), read from the controller
    at the end of the run; None while it runs and where the controller does
    not tell (the maker's library, the emulation without CRLINK_TIMING's
    trigger, a replay of a run that did not read them).  At the end of a clean run
    delivered + dropped + lost == ran.  For the "raw" layout delivered and
    dropped count words.  bytes: what the bulk reads delivered; rate:
    delivered events a second since the start; pending: events in the ring
    buffer, not yet taken.
    """

    delivered: int
    dropped: int
    lost: Optional[int]
    ran: Optional[int]
    bytes: int
    rate: float
    pending: int


def stack_word(n: int, a: int, f: int) -> int:
    """The stack's command word of CAMAC command N,A,F: N*512 + A*32 + F
    (N 0 to 31, A 0 to 15, F 0 to 31)."""
    n, a, f = (_integer(v, name) for v, name in ((n, "n"), (a, "a"), (f, "f")))
    _check_naf(n, a, f)
    return n * 512 + a * 32 + f


def _integer(value: object, name: str) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _check_naf(n: int, a: int, f: int) -> None:
    for value, name, top in ((n, "N", 31), (a, "A", 15), (f, "F", 31)):
        if not 0 <= value <= top:
            raise ValueError(f"{name} {value} is out of range (0 to {top})")


def _long(value: int, name: str) -> int:
    if not _LONG_MIN <= value <= _LONG_MAX:
        raise OverflowError(f"{name} {value} does not fit the library's long")
    return value


def _call(item: object, where: str) -> Call:
    if isinstance(item, RegisterWrite):
        address = _integer(item.address, f"{where}: address")
        if not 0 <= address <= _INT_MAX:
            raise ValueError(f"{where}: register address {address} is out of range")
        return RegisterWrite(address, _long(_integer(item.value, f"{where}: value"), "value"))
    if isinstance(item, (str, bytes)) or not isinstance(item, Sequence) or len(item) not in (3, 4):
        raise TypeError(f"{where}: a call is a CAMAC row (N, A, F) or (N, A, F, D), "
                        f"or a crlink.RegisterWrite(address, value), not {item!r}")
    n, a, f = (_integer(v, f"{where}: {name}") for v, name in zip(item[:3], "NAF"))
    _check_naf(n, a, f)
    if f in _WRITE_FUNCTIONS:
        if len(item) != 4:
            raise ValueError(f"{where}: F{f} is a write function and needs its data word D")
        return (n, a, f, _long(_integer(item[3], f"{where}: D"), "D"))
    if len(item) == 4:
        raise ValueError(f"{where}: F{f} carries no data word; give N, A, F")
    return (n, a, f)


def _calls(items: Iterable[object], name: str) -> Tuple[Call, ...]:
    if isinstance(items, (str, bytes)):
        raise TypeError(f"{name} must be a list of calls, not {type(items).__name__}")
    return tuple(_call(item, f"{name}[{i}]") for i, item in enumerate(items))


def _layout(layout: object) -> Tuple[str, int]:
    if layout in ("counted", "raw"):
        return (str(layout), 0)
    if (isinstance(layout, tuple) and len(layout) == 2 and layout[0] == "fixed"):
        words = _integer(layout[1], "the fixed layout's words")
        if not 1 <= words <= 1 << 24:
            raise ValueError(f"a fixed layout has 1 to {1 << 24} words an event, not {words}")
        return ("fixed", words)
    raise ValueError(f'layout must be "counted", ("fixed", W) or "raw", not {layout!r}')


class Readout:
    """What the controller runs and how its events look.

    stack: the readout stack's words after the count word, exactly as
    crlink_stack_write loads them (stack_word() encodes a command; the count
    word is added); at most 255.  setup, start and stop: lists of calls, each
    a CAMAC command as a row (N, A, F) or, for F16 to F23, (N, A, F, D), or a
    RegisterWrite(address, value).  A CAMAC command goes through CAMAC_write
    for F16 to F23 and through CAMAC_read otherwise, as korven_daq_2249 sends
    them.  layout: "counted" (a header word whose low 16 bits count the data
    words that follow: the emulation's), ("fixed", W) (W words an event) or
    "raw" (words, no events).

    The run's stop makes the stop's register writes first (the controller
    stops running events), then drains what is left, then makes the stop's
    CAMAC commands (such as a LAM disabled again).
    """

    def __init__(self, stack: Iterable[int], setup: Iterable[Call] = (),
                 start: Iterable[Call] = (), stop: Iterable[Call] = (),
                 layout: Layout = "counted") -> None:
        if isinstance(stack, (str, bytes)):
            raise TypeError("stack must be a list of integers")
        words = tuple(_long(_integer(w, f"stack[{i}]"), f"stack[{i}]")
                      for i, w in enumerate(stack))
        if len(words) > _MAX_STACK_WORDS:
            raise ValueError(f"a stack holds at most {_MAX_STACK_WORDS} words after its count, "
                             f"not {len(words)}")
        self.stack: Tuple[int, ...] = words
        self.setup = _calls(setup, "setup")
        self.start = _calls(start, "start")
        self.stop = _calls(stop, "stop")
        kind, width = _layout(layout)
        self.layout: Layout = kind if kind != "fixed" else (kind, width)

    def __repr__(self) -> str:
        return (f"crlink.Readout(stack={list(self.stack)!r}, setup={list(self.setup)!r}, "
                f"start={list(self.start)!r}, stop={list(self.stop)!r}, layout={self.layout!r})")

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Readout):
            return NotImplemented
        return repr(self) == repr(other)

    __hash__ = None  # type: ignore[assignment]


def _engine_calls(calls: Tuple[Call, ...]) -> list[tuple[Any, ...]]:
    rows: list[tuple[Any, ...]] = []
    for call in calls:
        if isinstance(call, RegisterWrite):
            rows.append(("register", call.address, call.value))
        else:
            n, a, f, *d = call
            rows.append(("camac", n, a, f, d[0] if d else 0))
    return rows


def backend() -> str:
    """The backend that the next discovery chooses, from the environment:
    "replayed" (CRLINK_REPLAY), "maker" (a lab build with CRLINK_EMULATE
    unset) or "emulated"."""
    if os.environ.get("CRLINK_REPLAY"):
        return "replayed"
    if _crlink._lab_build and "CRLINK_EMULATE" not in os.environ:
        return "maker"
    return "emulated"


def _timing_has_trigger() -> bool:
    items = os.environ.get("CRLINK_TIMING", "").split(",")
    return any(item.split("=", 1)[0].strip() == "trigger" for item in items)


# The replayed continuous runs so far, by recording: the n-th acquisition of
# the process on a recording replays the n-th run in it.
_replayed_runs: dict[str, int] = {}


class _RecordedRun(NamedTuple):
    reads: int  # the bulk reads before the stop (a continuous run's)
    stopped: bool  # a call follows them: the recorded stop
    counted: bool  # the run read the controller's counts of events lost and run


def _recorded_run(path: str, index: int, calls_before_reads: int) -> _RecordedRun:
    """The `index`-th run (from 0, each begun by its crlink_stack_write) in
    the recording at `path`."""
    runs = -1
    skip = -1  # the run's set-up and start lines still to pass
    reads = 0
    stopped = False
    counted = False
    counts = (f"CAMAC_register_read {_LOST_REGISTER} ", f"CAMAC_register_read {_RAN_REGISTER} ")
    with open(path, "rb") as recording:
        for raw in recording:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("crlink_stack_write "):
                runs += 1
                if runs > index:
                    break
                if runs == index:
                    skip = calls_before_reads
                continue
            if runs != index:
                continue
            if skip > 0:
                skip -= 1
            elif not stopped and line.startswith("crlink_bulk_read "):
                reads += 1
            else:
                stopped = True
                counted = counted or line.startswith(counts)
    return _RecordedRun(reads, stopped, counted)


_live: "weakref.WeakSet[Acquisition]" = weakref.WeakSet()


@atexit.register
def _stop_at_exit() -> None:
    runs = [run for run in _live if run._pid == os.getpid()]  # a forked child's are the parent's
    for run in runs:
        run._engine.abandon()
        run._engine.stop()
    deadline = time.monotonic() + _STOP_JOIN
    for run in runs:
        run._engine.wait(max(0.0, deadline - time.monotonic()))


class Acquisition:
    """A run of `readout` on the open KORVEN `controller`, started here.

    Before the set-up, register 0 is read once (firmware_id, its whole
    value).  Then the stack is loaded, the set-up's and the start's calls
    are made in order; a failed one raises crlink.Error here (the start is
    not made after a failed set-up).

    once=True: the stop's register writes at once (korven_daq_2249's 1 then
    0), bulk reads until one returns 0 or after 101, then the stop's CAMAC
    commands: from crlink_stack_write to the last bulk read, exactly
    korven_daq_2249's calls.  Otherwise bulk reads run until stop(), then
    the stop's calls and a bounded drain of what is left (reads until one
    returns 0, at most 4096).

    The drain thread reads `read_size` bytes a read (with a buffer of
    20000/8192 times that, korven_daq_2249's margin), with `timeout` ms as
    the read's time-out; after a read that returns 0 it waits out the rest
    of that time-out.  Whole events go into a ring buffer of `ring` bytes
    (an event of W words takes 4*(W+1)).  When it is full, when_full="wait"
    makes the drain wait (the controller's buffer fills and the controller
    counts what it loses) and "drop" drops whole events on the host,
    counted in dropped.  No event is ever torn.

    Iterating yields the events in blocks, as they come: a numpy uint32
    array events x words when every event of the block has one length, else
    RaggedEvents(words, offsets); for the "raw" layout, 1-D arrays of words.
    It ends once the run has ended and every event is taken; if a call
    failed (a bulk read, the controller unplugged), it then raises
    crlink.Error naming the call, after every event delivered before it.
    Ctrl-C during the iteration stops the run cleanly (the stop's calls, the
    drain) and raises KeyboardInterrupt; the events still in the ring buffer
    can be taken by iterating again.

    stop() asks for the stop from any thread or a signal handler and returns
    at once; join() waits for the end.  As a context manager the run is
    stopped and joined on exit.  At the interpreter's exit a running
    acquisition is stopped and joined.  Close the acquisition before its
    controller.

    In a replay (CRLINK_REPLAY) a continuous run replays the recording's:
    it stops after as many bulk reads as the recorded run made before its
    stop (a stop() asked for before that point waits for it), and makes the
    recorded stop; a recording that ends before its stop
    ends the run there as a stop would, without the stop's calls
    (recording_ended, said once to the logger "crlink").
    """

    def __init__(self, controller: _crlink.Controller, readout: Readout, *, once: bool = False,
                 ring: int = 64 << 20, when_full: str = "wait", read_size: int = 8192,
                 timeout: int = 100) -> None:
        if not isinstance(controller, _crlink.Controller):
            raise TypeError(f"controller must be a crlink.Controller, not "
                            f"{type(controller).__name__}")
        if not isinstance(readout, Readout):
            raise TypeError(f"readout must be a crlink.Readout, not {type(readout).__name__}")
        if when_full not in ("wait", "drop"):
            raise ValueError(f'when_full must be "wait" or "drop", not {when_full!r}')
        read_size = _integer(read_size, "read_size")
        timeout = _integer(timeout, "timeout")
        ring = _integer(ring, "ring")
        if not 4 <= read_size <= _INT_MAX // 3:
            raise ValueError(f"read_size {read_size} is out of range (4 to {_INT_MAX // 3})")
        if not 0 <= timeout <= _INT_MAX:
            raise ValueError(f"timeout {timeout} is out of range (0 to {_INT_MAX})")
        kind, width = _layout(readout.layout)
        longest = {"counted": _COUNTED_LONGEST, "fixed": width,
                   "raw": _crlink._Acquisition.read_buffer_bytes(read_size) // 4}[kind]
        if ring < 4 * (longest + 1):
            raise ValueError(f"a ring of {ring} bytes cannot hold the longest event of the "
                             f"layout ({4 * (longest + 1)} bytes)")
        self.controller = controller
        self.readout = readout
        self.once = bool(once)
        self.backend = backend()
        self.serial = controller.serial
        self._raw = kind == "raw"
        self._pid = os.getpid()
        self._error_raised = False
        self._said_end = False
        counted = self.backend == "emulated" and _timing_has_trigger()
        recorded_reads: Optional[int] = None
        recorded_stop = True
        if self.backend == "replayed":
            path = os.environ["CRLINK_REPLAY"]
            index = _replayed_runs.get(path, 0)
            _replayed_runs[path] = index + 1
            recorded = _recorded_run(path, index, len(readout.setup) + len(readout.start))
            counted = recorded.counted
            if not self.once:
                recorded_reads, recorded_stop = recorded.reads, recorded.stopped
        lost_register, ran_register = (_LOST_REGISTER, _RAN_REGISTER) if counted else (None, None)
        self._engine = _crlink._Acquisition(
            controller, list(readout.stack), _engine_calls(readout.setup),
            _engine_calls(readout.start), _engine_calls(readout.stop), kind, width, self.once,
            ring, when_full, read_size, timeout, lost_register, ran_register, recorded_reads,
            recorded_stop)
        self.firmware_id: Optional[int] = self._engine.firmware_id
        if not self._engine.started:
            self._engine.wait(_STOP_JOIN)
            error = self._error()
            assert error is not None
            raise error
        _live.add(self)

    def _run(self) -> _crlink._Acquisition:
        """The engine, in the process that started the run only: a forked
        child's copy has no drain thread."""
        if self._pid != os.getpid():
            raise RuntimeError(f"crlink: this acquisition runs in process {self._pid}; "
                               "start one here instead")
        return self._engine

    # The figures.
    def counts(self) -> Counts:
        """The figures, all taken at one moment."""
        c = self._run().counts()
        rate = c["delivered"] / c["seconds"] if c["seconds"] > 0 else 0.0
        return Counts(c["delivered"], c["dropped"], c["lost"], c["ran"], c["bytes"], rate,
                      c["pending"])

    @property
    def delivered(self) -> int:
        return self.counts().delivered

    @property
    def dropped(self) -> int:
        return self.counts().dropped

    @property
    def lost(self) -> Optional[int]:
        return self.counts().lost

    @property
    def ran(self) -> Optional[int]:
        return self.counts().ran

    @property
    def bytes(self) -> int:
        return self.counts().bytes

    @property
    def rate(self) -> float:
        return self.counts().rate

    @property
    def running(self) -> bool:
        """The run has not ended yet (it may be stopping)."""
        return not self._run().ended

    @property
    def recording_ended(self) -> bool:
        """A replayed run ended where its recording ends, before a stop."""
        return bool(self._run().counts()["recording_ended"])

    @property
    def error(self) -> Optional[Exception]:
        """The crlink.Error that ended the run, or None."""
        return self._error()

    def _error(self) -> Optional[Exception]:
        failure = self._run().failure()
        if failure is None:
            return None
        function, result, call = failure
        error = _crlink.Error(f"{function} failed (result {result}): {call} in the acquisition")
        error.function = function
        error.result = result
        error.serial = self.serial  # type: ignore[attr-defined]
        return error

    # The run's end.
    def stop(self) -> None:
        """Asks the run to stop; returns at once.  From any thread, and from
        a signal handler."""
        self._run().stop()

    def join(self, timeout: Optional[float] = None) -> bool:
        """Waits for the run's end (at most `timeout` seconds); True once it
        has ended."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            wait = _POLL if deadline is None else min(_POLL, deadline - time.monotonic())
            if self._run().wait(max(0.0, wait)):
                return True
            if deadline is not None and time.monotonic() >= deadline:
                return False

    def close(self) -> None:
        """Stops the run, gives up the events not taken and waits for the end."""
        self._run().abandon()
        self._run().stop()
        self.join()
        _live.discard(self)

    def __enter__(self) -> "Acquisition":
        return self

    def __exit__(self, kind: object, value: object, traceback: object) -> None:
        self.close()
        if kind is None:
            self._raise_error()

    def _raise_error(self) -> None:
        error = self._error()
        if error is not None and not self._error_raised:
            self._error_raised = True
            raise error

    # The events.
    def take(self, timeout: float = _POLL) -> Optional[Block]:
        """The next block of events, waiting at most `timeout` seconds; None
        if none came.  Once the run has ended and every event is taken:
        raises the run's crlink.Error if it failed, else returns None
        (finished is then true)."""
        block = self._run().take(1 << 30, _BLOCK_WORDS, timeout)
        if block is None:
            if self._run().exhausted:
                self._say_recording_end()
                self._raise_error()
            return None
        if isinstance(block, tuple):
            words, offsets = block
            return words if self._raw else RaggedEvents(words, offsets)
        return block.reshape(-1) if self._raw else block

    @property
    def finished(self) -> bool:
        """The run has ended and every event has been taken."""
        return bool(self._run().exhausted)

    def __iter__(self) -> Iterator[Block]:
        try:
            while True:
                block = self.take(_POLL)
                if block is not None:
                    yield block
                elif self._run().exhausted:
                    self._say_recording_end()
                    self._raise_error()
                    return
        except KeyboardInterrupt:
            self._run().stop()
            self.join(_STOP_JOIN)
            raise

    def _say_recording_end(self) -> None:
        if self.recording_ended and not self._said_end:
            self._said_end = True
            logging.getLogger("crlink").warning(
                "crlink: the replayed run ends where its recording ends; the stop's calls are "
                "past the recording and are not made")

    def __repr__(self) -> str:
        c = self.counts()
        state = "running" if self.running else "ended"
        return (f"<crlink.Acquisition {self.serial} {state}: delivered={c.delivered} "
                f"dropped={c.dropped} lost={c.lost} ran={c.ran}>")
