# SPDX-License-Identifier: MIT
"""Run files: an acquisition's events and facts in HDF5, through h5py.

    with crlink.open() as c, crlink.Acquisition(c, presets.adc2249()) as run, \\
            crlink.RunFile("run.h5", run) as out:
        for events in run:
            out.write(events)
            if run.delivered >= 100000:
                run.stop()

The file holds the dataset `events`, uint32, the raw words as the
acquisition delivers them: events x words while every event of the run has
one length; once lengths differ, the words one after the other with a
dataset `offsets` beside them (uint64, event i is
events[offsets[i]:offsets[i + 1]]); for the "raw" layout, words alone.
Blocks are appended as they come, and the file is written in HDF5's SWMR
mode (one writer, any number of readers), flushed at least once a second:
a run killed halfway, even by SIGKILL, leaves a file that h5py opens with
swmr=True (or plainly after `h5clear -s FILE`), holding the events flushed
before the kill.

The run's facts are attributes of the file, written when it is created:
serial, firmware_id (register 0's whole value, -1 if not read), stack,
setup, start, stop (the Readout's calls, as JSON), layout ("counted",
"fixed W" or "raw"), start_time (UTC, ISO 8601), version (the kit's),
backend ("emulated", "replayed" or "maker"); and when the run has ended:
stop_time, delivered, dropped, lost and ran (-1 where not known), complete.
`complete` stays false until the clean end of the run has written the rest
of its events and the final figures; a run that a failed call ended has
complete false too and its crlink.Error's message in `error`.
"""

from __future__ import annotations

import datetime
import json
import os
import time
from typing import TYPE_CHECKING, Any, Iterator, NamedTuple, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _version
from .acquisition import Acquisition, Block, RaggedEvents, Readout, RegisterWrite

if TYPE_CHECKING:  # h5py is imported when a run file is made or read
    import h5py

__all__ = ["RunFile", "RunData", "read_run", "missing_module"]

FLUSH_SECONDS = 1.0  # the longest a written block waits for the file's flush
_CHUNK_BYTES = 1 << 20  # a chunk of the events dataset
_CHUNK_CACHE = 16 << 20  # h5py's chunk cache: the chunks being filled stay in it
_READ_EVENTS = 1 << 20  # events a block when a run file is read back
NOT_KNOWN = -1

# The Debian package of each module that a run file or a command needs.
_PACKAGES = {"h5py": "python3-h5py", "matplotlib": "python3-matplotlib", "tqdm": "python3-tqdm"}


def missing_module(name: str, what: str) -> ImportError:
    """The error for module `name`, missing, that `what` needs."""
    package = _PACKAGES.get(name, f"python3-{name}")
    error = ImportError(f"{what} needs the Python module {name} (Debian package {package}), "
                        f"which is not installed")
    error.name = name
    return error


def _h5py() -> Any:
    try:
        import h5py
    except ImportError as error:
        if error.name != "h5py":
            raise
        raise missing_module("h5py", "an HDF5 run file") from None
    return h5py


def utc_now() -> str:
    """The time now, UTC, as ISO 8601 to the microsecond."""
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="microseconds")


def _calls_json(calls: tuple[Any, ...]) -> str:
    rows: list[Any] = []
    for call in calls:
        if isinstance(call, RegisterWrite):
            rows.append({"register": call.address, "value": call.value})
        else:
            rows.append(list(call))
    return json.dumps(rows)


def layout_text(layout: Any) -> str:
    """A Readout's layout as the run file names it."""
    return layout if isinstance(layout, str) else f"{layout[0]} {layout[1]}"


def _facts(run: Acquisition, start_time: str) -> dict[str, Any]:
    readout: Readout = run.readout
    return {
        "serial": run.serial,
        "firmware_id": NOT_KNOWN if run.firmware_id is None else run.firmware_id,
        "stack": np.array(readout.stack, np.int64),
        "setup": _calls_json(readout.setup),
        "start": _calls_json(readout.start),
        "stop": _calls_json(readout.stop),
        "layout": layout_text(readout.layout),
        "start_time": start_time,
        "version": _version.VERSION,
        "backend": run.backend,
        # Until the run's end: not known.
        "stop_time": "",
        "delivered": NOT_KNOWN,
        "dropped": NOT_KNOWN,
        "lost": NOT_KNOWN,
        "ran": NOT_KNOWN,
        "complete": False,
        "error": "",
    }


def _known(value: Optional[int]) -> int:
    return NOT_KNOWN if value is None else int(value)


class RunFile:
    """A run file at `path` for the acquisition `run`, being written.

    The file is created at once with the run's facts; an existing file is
    refused (FileExistsError) unless `overwrite`.  write() appends a block
    of events as the acquisition yields it.  close() (or the end of a
    `with` block) stops the run if it still runs, writes the events that
    are still to come, then the final figures and `complete`; it waits at
    most as long as the run's bounded stop.  A second Ctrl-C during that
    wait gives up: the file is closed with complete false.

    `start_time`: when the run started (default: now), UTC ISO 8601 text.
    `flush_seconds`: the longest a written block waits for a flush.
    The file is protected from the call trace (crlink.protect_file).
    """

    def __init__(self, path: Union[str, "os.PathLike[str]"], run: Acquisition, *,
                 overwrite: bool = False, start_time: Optional[str] = None,
                 flush_seconds: float = FLUSH_SECONDS) -> None:
        if not isinstance(run, Acquisition):
            raise TypeError(f"run must be a crlink.Acquisition, not {type(run).__name__}")
        self._h5py = _h5py()
        self.path = os.fspath(path)
        self.run = run
        self.events = 0  # events written (words for the raw layout)
        self._words = 0  # words written, in the words-and-offsets form
        self._flush_seconds = float(flush_seconds)
        self._flushed = time.monotonic()
        self._closed = False
        self._file: Optional[h5py.File] = None
        from . import protect_file
        protect_file(self.path)
        self._file = self._h5py.File(self.path, "w" if overwrite else "x", libver="latest",
                                     rdcc_nbytes=_CHUNK_CACHE)
        self._identity = _identity(self.path)
        try:
            for name, value in _facts(run, start_time or utc_now()).items():
                self._file.attrs[name] = value
            kind = layout_text(run.readout.layout).split()
            if kind[0] == "raw":
                self._form: Optional[tuple[str, int]] = ("words", 0)
            elif kind[0] == "fixed":
                self._form = ("rows", int(kind[1]))
            else:
                self._form = None  # counted: the first block tells the length
            if self._form is not None:
                self._make_datasets(self._form)
            self._file.swmr_mode = True
            self._file.flush()
        except BaseException:
            self._file.close()
            raise

    # The datasets.
    def _make_datasets(self, form: tuple[str, int]) -> None:
        assert self._file is not None
        kind, width = form
        if kind == "rows":
            rows = max(1, _CHUNK_BYTES // (4 * width))
            self._file.create_dataset("events", (0, width), np.uint32, maxshape=(None, width),
                                      chunks=(rows, width))
        else:
            self._file.create_dataset("events", (0,), np.uint32, maxshape=(None,),
                                      chunks=(_CHUNK_BYTES // 4,))
            if kind == "ragged":
                self._file.create_dataset("offsets", (1,), np.uint64, maxshape=(None,),
                                          chunks=(_CHUNK_BYTES // 8,), data=[0])
        self._form = form

    def _reopen(self) -> None:
        """The file out of SWMR mode (HDF5 adds datasets only outside it)."""
        assert self._file is not None
        self._file.close()
        self._file = None
        file = self._h5py.File(self.path, "r+", libver="latest", rdcc_nbytes=_CHUNK_CACHE)
        if _identity(self.path) != self._identity:
            file.close()
            raise OSError(f"{self.path} was replaced by another file during the run")
        self._file = file

    def _become(self, form: tuple[str, int]) -> None:
        """Makes the events dataset of `form`: the first time, or from events
        x words to words and offsets when a length differs (the events so
        far are copied over); SWMR mode again after it."""
        assert self._file is not None
        self._reopen()
        if self._form is None:
            self._make_datasets(form)
        else:
            rows = self._file["events"]
            count, width = rows.shape
            self._file.move("events", "events_rows")
            self._make_datasets(form)
            words, offsets = self._file["events"], self._file["offsets"]
            words.resize((count * width,))
            offsets.resize((count + 1,))
            for first in range(0, count, _READ_EVENTS):
                last = min(count, first + _READ_EVENTS)
                words[first * width:last * width] = rows[first:last].reshape(-1)
                ends = np.arange(first + 1, last + 1, dtype=np.uint64)
                offsets[first + 1:last + 1] = ends * np.uint64(width)
            del self._file["events_rows"]
            self._words = count * width
        self._file.swmr_mode = True
        self._file.flush()

    # Writing.
    def write(self, block: Block) -> None:
        """Appends a block of events as the acquisition yields it: a 2-D
        uint32 array (events x words), RaggedEvents, or for the raw layout
        a 1-D array of words."""
        if self._closed or self._file is None:
            raise ValueError(f"the run file {self.path} is closed")
        self._write(block)

    def _write(self, block: Block) -> None:
        assert self._file is not None
        if isinstance(block, RaggedEvents):
            self._write_ragged(np.asarray(block.words, np.uint32),
                               np.asarray(block.offsets, np.uint64))
        else:
            array = np.asarray(block)
            if array.dtype != np.uint32:
                raise TypeError(f"a block is of uint32 words, not {array.dtype}")
            if array.ndim == 1 and self._form == ("words", 0):
                self._append("events", array)
                self.events += len(array)
            elif array.ndim == 2:
                self._write_rows(array)
            else:
                raise ValueError(f"a block of {array.ndim} dimensions does not fit this run file")
        now = time.monotonic()
        if now - self._flushed >= self._flush_seconds:
            self._file.flush()
            self._flushed = now

    def _write_rows(self, rows: npt.NDArray[np.uint32]) -> None:
        if len(rows) == 0:
            return
        width = rows.shape[1]
        if self._form is None:
            self._become(("rows", width))
        if self._form == ("rows", width):
            self._append("events", rows)
            self.events += len(rows)
            return
        if self._form is not None and self._form[0] == "words":
            raise ValueError("a block of events does not fit the raw layout's run file")
        offsets = np.arange(len(rows) + 1, dtype=np.uint64) * np.uint64(width)
        self._write_ragged(rows.reshape(-1), offsets)

    def _write_ragged(self, words: npt.NDArray[np.uint32],
                      offsets: npt.NDArray[np.uint64]) -> None:
        count = len(offsets) - 1
        if count <= 0:
            return
        if self._form is not None and self._form[0] == "words":
            raise ValueError("a block of events does not fit the raw layout's run file")
        if self._form is None or self._form[0] == "rows":
            lengths = np.diff(offsets)
            if self._form is None or not np.all(lengths == self._form[1]):
                self._become(("ragged", 0))
            else:
                self._write_rows(words[int(offsets[0]):int(offsets[-1])]
                                 .reshape(count, self._form[1]))
                return
        # The words first: a reader (or a kill) never sees an offset past them.
        self._append("events", words[int(offsets[0]):int(offsets[-1])])
        self._append("offsets", offsets[1:] - offsets[0] + np.uint64(self._words))
        self._words += int(offsets[-1] - offsets[0])
        self.events += count

    def _append(self, name: str, data: npt.NDArray[Any]) -> None:
        assert self._file is not None
        dataset = self._file[name]
        end = dataset.shape[0]
        dataset.resize(end + len(data), axis=0)
        try:
            dataset[end:] = data
        except BaseException:  # Ctrl-C in between: no rows of zeros left at the end
            dataset.resize(end, axis=0)
            raise

    # The end.
    def close(self) -> None:
        """Stops the run if it still runs, writes the rest of its events and
        the final facts, and closes the file."""
        if self._closed:
            return
        self._closed = True
        if self._file is None:
            return
        run = self.run
        try:
            run.stop()
            while not run.finished:
                block = run.take(0.05)
                if block is not None:
                    self._write(block)
        except KeyboardInterrupt:
            self._file.close()
            self._file = None
            raise
        except Exception:
            if run.error is None:  # not the run's own failure, written below
                self._file.close()
                self._file = None
                raise
        counts = run.counts()
        error = run.error
        self._reopen()
        facts = {
            "stop_time": utc_now(),
            "delivered": counts.delivered,
            "dropped": counts.dropped,
            "lost": _known(counts.lost),
            "ran": _known(counts.ran),
            "error": "" if error is None else str(error),
            "complete": error is None,
        }
        assert self._file is not None
        for name, value in facts.items():
            self._file.attrs[name] = value
        self._file.close()
        self._file = None

    def close_unfinished(self) -> None:
        """Closes the file as it is: the events written so far, complete
        false, and neither the rest of the run nor its final figures."""
        self._closed = True
        if self._file is not None:
            self._file.close()
            self._file = None

    def __enter__(self) -> "RunFile":
        return self

    def __exit__(self, kind: object, value: object, traceback: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<crlink.RunFile {self.path!r} {state}: {self.events} events>"


def _identity(path: str) -> tuple[int, int]:
    status = os.stat(path)
    return (status.st_dev, status.st_ino)


# Reading.
class RunData(NamedTuple):
    """A run file read whole: its facts (the file's attributes) and its
    events, as the acquisition delivered them."""

    facts: dict[str, Any]
    events: Union[npt.NDArray[np.uint32], RaggedEvents]


def open_run(path: Union[str, "os.PathLike[str]"]) -> Any:
    """The run file at `path`, open for reading (an h5py.File): a finished
    run's plainly, a run still being written, or killed, in SWMR mode."""
    h5py = _h5py()
    path = os.fspath(path)
    try:
        return h5py.File(path, "r")
    except FileNotFoundError:
        raise
    except OSError as plain:
        try:
            return h5py.File(path, "r", swmr=True)
        except OSError:
            raise OSError(f"cannot open the run file {path}: {plain}") from None


def facts_of(file: Any) -> dict[str, Any]:
    """The file's attributes as Python values."""
    facts: dict[str, Any] = {}
    for name, value in file.attrs.items():
        if isinstance(value, bytes):
            value = value.decode("utf-8", "replace")
        elif isinstance(value, np.ndarray):
            value = value.tolist()
        elif isinstance(value, np.generic):
            value = value.item()
        facts[name] = value
    return facts


def blocks_of(file: Any, events: int = _READ_EVENTS) -> Iterator[Block]:
    """The file's events, `events` at most a block, in the acquisition's
    forms.  Of a killed run, the events whose words were all flushed."""
    if "events" not in file:
        return
    data = file["events"]
    if data.ndim == 2:
        for first in range(0, data.shape[0], events):
            yield data[first:first + events]
        return
    if "offsets" not in file:
        for first in range(0, data.shape[0], events * 16):
            yield data[first:first + events * 16]
        return
    offsets = file["offsets"]
    words = data.shape[0]
    count = offsets.shape[0] - 1
    for first in range(0, count, events):
        bounds = offsets[first:min(count, first + events) + 1]
        bounds = bounds[bounds <= words]
        if len(bounds) < 2:
            return
        yield RaggedEvents(data[int(bounds[0]):int(bounds[-1])], bounds - bounds[0])


def read_run(path: Union[str, "os.PathLike[str]"]) -> RunData:
    """A run file read whole."""
    with open_run(path) as file:
        facts = facts_of(file)
        blocks = list(blocks_of(file))
        layout = str(facts.get("layout", ""))
    if not blocks:
        width = int(layout.split()[1]) if layout.startswith("fixed ") else 0
        shape = (0, width) if width else (0,)
        return RunData(facts, np.zeros(shape, np.uint32))
    if isinstance(blocks[0], RaggedEvents):
        pieces = [b for b in blocks if isinstance(b, RaggedEvents)]
        words = np.concatenate([b.words for b in pieces])
        ends = []
        base = np.uint64(0)
        for piece in pieces:
            ends.append(piece.offsets[1:] + base)
            base += piece.offsets[-1]
        offsets = np.concatenate([np.zeros(1, np.uint64), *ends])
        return RunData(facts, RaggedEvents(words, offsets))
    return RunData(facts, np.concatenate([b for b in blocks if not isinstance(b, RaggedEvents)]))
