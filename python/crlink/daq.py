# SPDX-License-Identifier: MIT
"""crlink-daq(1): acquisition runs of a KORVEN into HDF5 run files, and what
a run file holds.

    crlink-daq run --preset adc2249 [--station N] [--events N] [--seconds S]
                   --out FILE [--overwrite] [--serial S | --device N]
    crlink-daq show FILE [--plot PNG]
    crlink-daq --list | --version | --help

Messages go through the logger "crlink" (standard error); `show` prints on
standard output.  Exit status: 0 done, 1 a failure (said in one line),
2 a usage error, 130 a run given up at a second Ctrl-C.
"""

from __future__ import annotations

import argparse
import logging
import math
import os
import signal
import sys
import time
from typing import Any, Iterator, Optional, Sequence

import numpy as np
import numpy.typing as npt

PROGRAM = "crlink-daq"
EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_GIVEN_UP = 0, 1, 2, 130
log = logging.getLogger("crlink")

# The readouts that --preset names: the function of crlink.presets and its
# line in --help.
PRESETS = {"adc2249": "korven_daq_2249's readout of a 2249 ADC (12 channels)"}

STATUS_SECONDS = 0.2  # a terminal's status line is redrawn at most this often
PLAIN_STATUS_SECONDS = 1.0  # a plain status line, elsewhere
TAKE_SECONDS = 0.05  # a wait for events, between looks at the limits and signals

# The data word of a stack read: the data in bits 23..0, X in 24, Q in 25.
DATA_MASK, X_BIT, Q_BIT = 0xFFFFFF, 1 << 24, 1 << 25
PLOT_COLUMNS = 4
PLOT_CHANNELS = 64  # the most channels a picture draws
INTEGER_BINS = 4096  # a spectrum has a bin per value up to this many values


class UsageError(Exception):
    """A mistake on the command line."""


class Failure(Exception):
    """A failure that ends the command, said in one line."""


# The command line.
class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> Any:  # argparse's usage errors
        raise UsageError(message)


class _Once(argparse.Action):
    """An option that may be given once, with a value that is not empty."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Any, option: Optional[str] = None) -> None:
        if getattr(namespace, self.dest) is not None:
            raise UsageError(f"option {option} given more than once")
        if values == "":
            raise UsageError(f"option {option} needs a value")
        setattr(namespace, self.dest, values)


def _count(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"a whole number above 0 is needed, not {text!r}")
    return int(text)


def _index(text: str) -> int:
    if not text.isdigit():
        raise argparse.ArgumentTypeError(
            f"a device-table index (see --list) is needed, not {text!r}")
    return int(text)


def _station(text: str) -> int:
    if not text.isdigit() or not 1 <= int(text) <= 23:
        raise argparse.ArgumentTypeError(
            f"a station of the crate, 1 to 23, is needed, not {text!r}")
    return int(text)


def _seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or value <= 0:
        raise argparse.ArgumentTypeError(f"a time in seconds above 0 is needed, not {text!r}")
    return value


def make_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROGRAM, description="Acquisition runs of a KORVEN crate controller "
                     "into HDF5 run files, and what a run file holds.",
                     epilog="See crlink-daq(1).")
    parser.add_argument("--list", action="store_true",
                        help="list the attached controllers, index and serial, and exit")
    parser.add_argument("--version", action="store_true",
                        help="print the version and the controller library, and exit")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    run = commands.add_parser("run", help="run a readout into a run file",
                              description="Runs a readout into a run file, until the count, "
                              "the time or Ctrl-C, whichever comes first.")
    run.add_argument("--preset", required=True, choices=sorted(PRESETS),
                     help="the readout: " + "; ".join(f"{k}: {v}" for k, v in PRESETS.items()))
    run.add_argument("--station", type=_station, default=3, metavar="N",
                     help="the module's station (default 3)")
    run.add_argument("--events", type=_count, action=_Once, metavar="N",
                     help="stop once N events have come (those still in the controller "
                     "at the stop are kept too)")
    run.add_argument("--seconds", type=_seconds, action=_Once, metavar="S",
                     help="stop after S seconds")
    run.add_argument("--out", required=True, action=_Once, metavar="FILE",
                     help="the run file to write (HDF5); an existing file is refused")
    run.add_argument("--overwrite", action="store_true",
                     help="replace an existing run file")
    which = run.add_mutually_exclusive_group()
    which.add_argument("--serial", action=_Once, metavar="SERIAL",
                       help="open the controller whose serial is SERIAL instead of "
                       "device-table entry 0 (see --list)")
    which.add_argument("--device", type=_index, action=_Once, metavar="N",
                       help="open device-table entry N, the index that --list shows")
    show = commands.add_parser("show", help="print a run file's facts and channel statistics",
                               description="Prints a run file's facts and the statistics of "
                               "each channel; --plot draws each channel's spectrum.")
    show.add_argument("file", metavar="FILE", help="the run file")
    show.add_argument("--plot", action=_Once, metavar="PNG",
                      help="draw each channel's spectrum into the PNG picture PNG")
    return parser


def parse(argv: Sequence[str]) -> argparse.Namespace:
    parser = make_parser()
    arguments = parser.parse_args(argv)
    if not arguments.list and not arguments.version and arguments.command is None:
        raise UsageError("a command is needed: run or show (see --help)")
    return arguments


# Messages.
class _Formatter(logging.Formatter):
    def format(self, record: logging.LogRecord) -> str:
        return f"{PROGRAM}: {record.getMessage()}"


def _say_through_logger() -> logging.Handler:
    """The logger "crlink" to standard error, the program's name before each
    message, unless the caller has given it a handler of its own."""
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(_Formatter())
    if not log.handlers:
        log.addHandler(handler)
    if log.level == logging.NOTSET:
        log.setLevel(logging.INFO)
    return handler


def _printable(text: str) -> str:
    return "".join(f"\\x{ord(c):02x}" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


def main(argv: Optional[Sequence[str]] = None) -> int:
    handler = _say_through_logger()
    try:
        try:
            arguments = parse(sys.argv[1:] if argv is None else argv)
        except UsageError as error:
            log.error("%s", error)
            sys.stderr.write(make_parser().format_usage())
            return EXIT_USAGE
        try:
            if arguments.version:
                return version()
            if arguments.list:
                return list_controllers()
            if arguments.command == "run":
                return run(arguments)
            return show(arguments)
        except Failure as failure:
            log.error("%s", failure)
            return EXIT_FAILED
    finally:
        log.removeHandler(handler)


def version() -> int:
    from . import _version
    print(f"{PROGRAM} {_version.VERSION}\ncontroller library: {_version.LIBRARY}")
    return EXIT_OK


def list_controllers() -> int:
    import crlink
    found = crlink.controllers()
    for index, serial in found:
        print(f"{index}  {_printable(serial)}")
    if not found:
        print("No controller attached")
    return EXIT_OK


# crlink-daq run.
def _needs(module: str, what: str) -> Any:
    from .runfile import missing_module
    try:
        return __import__(module)
    except ImportError as error:
        if error.name != module:
            raise
        raise Failure(str(missing_module(module, what))) from None


def _check_out(path: str, overwrite: bool) -> None:
    """The run file's place, before any controller is touched."""
    if os.path.lexists(path) and not overwrite:
        raise Failure(f"{path} exists: a run file is never overwritten (remove it, or give "
                      f"--overwrite)")
    if os.path.isdir(path):
        raise Failure(f"{path} is a folder, not a run file")
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise Failure(f"cannot write {path}: the folder {folder} does not exist")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise Failure(f"cannot write {path}: the folder {folder} is not writable")


def _figures(counts: Any) -> str:
    lost = "-" if counts.lost is None else f"{counts.lost:,}"
    return (f"events {counts.delivered:,}, {counts.rate:,.0f}/s, dropped {counts.dropped:,}, "
            f"lost {lost}, {counts.bytes / 1e6:,.1f} MB")


class _Status:
    """The run's figures while it runs: on a terminal a live status line
    (tqdm's when installed), elsewhere a plain line a second."""

    def __init__(self, total: Optional[int]) -> None:
        self.terminal = sys.stderr.isatty()
        self.bar: Any = None
        self.shown = 0
        self.last = 0.0
        self.line = False
        self._redirect: Any = None
        if self.terminal:
            try:
                from tqdm import tqdm
                from tqdm.contrib.logging import logging_redirect_tqdm
            except ImportError:
                return
            self.bar = tqdm(total=total, unit=" events", unit_scale=True, file=sys.stderr,
                            dynamic_ncols=True, smoothing=0.1)
            self._redirect = logging_redirect_tqdm(loggers=[log])
            self._redirect.__enter__()

    def update(self, counts: Any, force: bool = False) -> None:
        now = time.monotonic()
        every = STATUS_SECONDS if self.terminal else PLAIN_STATUS_SECONDS
        if not force and now - self.last < every:
            return
        self.last = now
        if self.bar is not None:
            self.bar.update(counts.delivered - self.shown)
            self.shown = counts.delivered
            lost = "-" if counts.lost is None else f"{counts.lost:,}"
            self.bar.set_postfix_str(f"dropped {counts.dropped:,}, lost {lost}, "
                                     f"{counts.bytes / 1e6:,.1f} MB", refresh=False)
            self.bar.refresh()
        elif self.terminal:
            sys.stderr.write(f"\r\x1b[K{_figures(counts)}")
            sys.stderr.flush()
            self.line = True
        else:
            log.info("%s", _figures(counts))

    def say(self, message: str) -> None:
        """A message while the status line is shown."""
        self._clear_line()
        log.info("%s", message)

    def _clear_line(self) -> None:
        if self.line:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()
            self.line = False

    def close(self, counts: Any) -> None:
        if self.bar is not None:
            self.update(counts, force=True)
            self.bar.close()
            self._redirect.__exit__(None, None, None)
            self.bar = None
        elif self.terminal:
            self.update(counts, force=True)
            sys.stderr.write("\n")
            self.line = False


class _Stop:
    """Ctrl-C (SIGINT) while the run runs: the first asks the run to stop,
    the second gives up the rest of the stop (the loop's give_up())."""

    def __init__(self, acquisition: Any) -> None:
        self.acquisition = acquisition
        self.presses = 0
        self.previous: Any = None

    def __enter__(self) -> "_Stop":
        self.previous = signal.signal(signal.SIGINT, self._handler)
        return self

    def _handler(self, number: int, frame: Any) -> None:
        # Looked at by the loop between two blocks, so that no block is
        # written in part.
        self.presses += 1
        self.acquisition.stop()

    def give_up(self) -> None:
        if self.presses >= 2:
            raise KeyboardInterrupt

    def __exit__(self, *exc: object) -> None:
        signal.signal(signal.SIGINT, self.previous)


def run(arguments: argparse.Namespace) -> int:
    _needs("h5py", f"{PROGRAM} run")
    import crlink
    from crlink import presets
    from .runfile import RunFile, utc_now
    out = arguments.out
    _check_out(out, arguments.overwrite)
    crlink.protect_file(out)
    readout = getattr(presets, arguments.preset)(station=arguments.station)
    try:
        controller = crlink.open(serial=arguments.serial, device=arguments.device)
    except crlink.Error as error:
        raise Failure(str(error)) from None
    try:
        with controller:
            start_time = utc_now()
            try:
                acquisition = crlink.Acquisition(controller, readout)
            except crlink.Error as error:
                raise Failure(f"the run did not start: {error}") from None
            with acquisition:
                try:
                    runfile = RunFile(out, acquisition, overwrite=arguments.overwrite,
                                      start_time=start_time)
                except (OSError, ValueError) as error:
                    raise Failure(f"cannot write the run file {out}: {error}") from None
                status = _record(arguments, acquisition, runfile)
    except crlink.Error as error:
        # The controller's close at the end (an unplugged one's fails): one
        # line, as every failure is, after what the run said of itself.
        raise Failure(str(error)) from None
    return status


def _record(arguments: argparse.Namespace, acquisition: Any, runfile: Any) -> int:
    import crlink
    status = _Status(arguments.events)
    started = time.monotonic()
    reason = ""
    try:
        with _Stop(acquisition) as ctrl_c:
            try:
                while not acquisition.finished:
                    ctrl_c.give_up()
                    block = acquisition.take(TAKE_SECONDS)
                    if block is not None:
                        runfile.write(block)
                    counts = acquisition.counts()
                    status.update(counts)
                    if not reason:
                        if ctrl_c.presses:
                            reason = "stopped by Ctrl-C"
                        elif arguments.events and counts.delivered >= arguments.events:
                            reason = f"stopped at {arguments.events:,} events"
                        elif arguments.seconds and time.monotonic() - started >= arguments.seconds:
                            reason = f"stopped after {arguments.seconds:g} s"
                        if reason:
                            acquisition.stop()
            except crlink.Error:
                pass  # the run's failure, below
            runfile.close()
        failure = acquisition.error
        if failure is not None:
            try:
                acquisition.take(0)  # the failure is raised once: here, not at the run's exit
            except crlink.Error:
                pass
    except KeyboardInterrupt:
        status.close(acquisition.counts())
        runfile.close_unfinished()
        log.error("given up at the second Ctrl-C: %s holds %s events written before it "
                  "(complete false)", runfile.path, f"{runfile.events:,}")
        return EXIT_GIVEN_UP
    counts = acquisition.counts()
    status.close(counts)
    lost = "not known" if counts.lost is None else f"{counts.lost:,}"
    ran = "not known" if counts.ran is None else f"{counts.ran:,}"
    kept = (f"{runfile.path}: {runfile.events:,} events kept (dropped {counts.dropped:,}, "
            f"lost {lost}, ran {ran})")
    if failure is not None:
        log.error("%s; the run ended there. %s, complete false", failure, kept)
        return EXIT_FAILED
    log.info("%s. %s, complete", reason or "the run ended", kept)
    return EXIT_OK


# crlink-daq show.
def show(arguments: argparse.Namespace) -> int:
    _needs("h5py", f"{PROGRAM} show")
    if arguments.plot is not None:
        _needs("matplotlib", f"{PROGRAM} show --plot")
        _check_plot(arguments.plot, arguments.file)
    from .runfile import blocks_of, facts_of, open_run
    try:
        file = open_run(arguments.file)
    except FileNotFoundError:
        raise Failure(f"{arguments.file}: no such file") from None
    except OSError as error:
        raise Failure(f"{error}; a run killed before its first events was never in SWMR mode: "
                      f"h5clear -s {arguments.file} lets it open") from None
    with file:
        facts = facts_of(file)
        if "layout" not in facts:
            raise Failure(f"{arguments.file} is not a run file of {PROGRAM}: it has no layout")
        channels = Channels(_header_words(str(facts["layout"])))
        for block in blocks_of(file):
            channels.add(block)
        print_facts(arguments.file, facts, channels)
        if str(facts["layout"]) == "raw":
            if arguments.plot is not None:
                raise Failure("a raw run has no events and no channels to draw")
            return EXIT_OK
        print_channels(channels)
        if arguments.plot is not None:
            if not channels.count:
                raise Failure(f"{arguments.file} holds no events to draw")
            spectra = channels.spectra(blocks_of(file))
            plot(arguments.plot, arguments.file, facts, channels, spectra)
            log.info("%s: the spectra of %d channels", arguments.plot, len(spectra))
    return EXIT_OK


def _check_plot(plot_path: str, run_path: str) -> None:
    """The picture replaces a PNG, never another file (a run file given in
    the picture's place, by mistake)."""
    if not os.path.lexists(plot_path):
        return
    if os.path.exists(run_path) and os.path.samefile(plot_path, run_path):
        raise Failure(f"--plot {plot_path} is the run file itself")
    try:
        with open(plot_path, "rb") as existing:
            signature = existing.read(8)
    except OSError as error:
        raise Failure(f"cannot write the picture {plot_path}: {error.strerror}") from None
    if signature != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{plot_path} exists and is not a PNG picture: it is left as it is")


def _header_words(layout: str) -> int:
    """The words before the channels' in an event: the counted layout's
    header."""
    return 1 if layout == "counted" else 0


class Channels:
    """Each channel's statistics, block by block: the data word after the
    event's header (the counted layout's) is channel 0, and so on."""

    def __init__(self, header: int) -> None:
        self.header = header
        self.count = 0  # events
        self.words = 0  # raw words (the raw layout)
        self.n: list[int] = []
        self.x: list[int] = []
        self.q: list[int] = []
        self.sum: list[int] = []
        self.squares: list[float] = []
        self.low: list[int] = []
        self.high: list[int] = []

    def _columns(self, block: Any) -> Iterator[tuple[int, npt.NDArray[np.uint32]]]:
        from .acquisition import RaggedEvents
        if isinstance(block, RaggedEvents):
            starts = block.offsets[:-1].astype(np.int64)
            lengths = np.diff(block.offsets).astype(np.int64)
            for channel in range(max(0, int(lengths.max(initial=0)) - self.header)):
                have = lengths > channel + self.header
                yield channel, block.words[starts[have] + channel + self.header]
        else:
            for channel in range(block.shape[1] - self.header):
                yield channel, block[:, channel + self.header]

    def add(self, block: Any) -> None:
        from .acquisition import RaggedEvents
        if not isinstance(block, RaggedEvents) and block.ndim == 1:
            self.words += len(block)
            return
        self.count += len(block.offsets) - 1 if isinstance(block, RaggedEvents) else len(block)
        for channel, words in self._columns(block):
            if channel == len(self.n):
                for column in (self.n, self.x, self.q, self.sum, self.high):
                    column.append(0)
                self.squares.append(0.0)
                self.low.append(DATA_MASK)
            if not len(words):
                continue
            data = words & DATA_MASK
            self.n[channel] += len(words)
            self.x[channel] += int(np.count_nonzero(words & X_BIT))
            self.q[channel] += int(np.count_nonzero(words & Q_BIT))
            self.sum[channel] += int(data.sum(dtype=np.uint64))
            self.squares[channel] += float(np.square(data, dtype=np.float64).sum())
            self.low[channel] = min(self.low[channel], int(data.min()))
            self.high[channel] = max(self.high[channel], int(data.max()))

    def mean(self, channel: int) -> float:
        return self.sum[channel] / self.n[channel] if self.n[channel] else math.nan

    def rms(self, channel: int) -> float:
        if not self.n[channel]:
            return math.nan
        mean = self.mean(channel)
        return math.sqrt(max(0.0, self.squares[channel] / self.n[channel] - mean * mean))

    def edges(self, channel: int) -> npt.NDArray[np.float64]:
        """A spectrum's bins: one per value over the channel's range, or
        1024 of equal width over a wider one."""
        low, high = self.low[channel], self.high[channel]
        if high - low + 1 <= INTEGER_BINS:
            return np.arange(low, high + 2, dtype=np.float64) - 0.5
        return np.linspace(low, high + 1, 1025)

    def spectra(self, blocks: Iterator[Any]) -> list[tuple[npt.NDArray[np.float64],
                                                           npt.NDArray[np.int64]]]:
        """Each channel's histogram, in a second pass over the events."""
        shown = min(len(self.n), PLOT_CHANNELS)
        edges = [self.edges(c) for c in range(shown)]
        counts = [np.zeros(len(e) - 1, np.int64) for e in edges]
        for block in blocks:
            for channel, words in self._columns(block):
                if channel >= shown or not len(words):
                    continue
                got, _ = np.histogram(words & DATA_MASK, edges[channel])
                counts[channel] += got
        return list(zip(edges, counts))


def _hex_or_unknown(value: Any) -> str:
    return "not known" if value == -1 else f"0x{int(value):08X}"


def _known(value: Any) -> str:
    return "not known" if value == -1 else f"{int(value):,}"


def print_facts(path: str, facts: dict[str, Any], channels: Channels) -> None:
    layout = str(facts.get("layout", ""))
    stack = facts.get("stack", [])
    complete = bool(facts.get("complete"))
    rows = [
        ("serial", _printable(str(facts.get("serial", "")))),
        ("firmware_id", _hex_or_unknown(facts.get("firmware_id", -1))),
        ("backend", str(facts.get("backend", ""))),
        ("version", str(facts.get("version", ""))),
        ("layout", layout),
        ("stack", f"{len(stack)} words: " + " ".join(f"0x{int(w) & 0xFFFFFFFF:X}" for w in stack)),
        ("setup", str(facts.get("setup", ""))),
        ("start", str(facts.get("start", ""))),
        ("stop", str(facts.get("stop", ""))),
        ("start_time", str(facts.get("start_time", ""))),
        ("stop_time", str(facts.get("stop_time", "")) or "not known (the run did not end cleanly)"),
        ("delivered", _known(facts.get("delivered", -1))),
        ("dropped", _known(facts.get("dropped", -1))),
        ("lost", _known(facts.get("lost", -1))),
        ("ran", _known(facts.get("ran", -1))),
        ("complete", "yes" if complete else "no"),
    ]
    if facts.get("error"):
        rows.append(("error", str(facts["error"])))
    if layout == "raw":
        rows.append(("words", f"{channels.words:,}"))
    else:
        rows.append(("events", f"{channels.count:,} in the file"))
    print(path)
    for name, value in rows:
        print(f"  {name:<12} {value}")


def print_channels(channels: Channels) -> None:
    print()
    print(f"{'channel':>7} {'events':>12} {'X=1':>12} {'Q=1':>12} {'mean':>10} {'rms':>10} "
          f"{'min':>8} {'max':>8}")
    for c in range(len(channels.n)):
        if channels.n[c]:
            low, high = str(channels.low[c]), str(channels.high[c])
        else:
            low = high = "-"
        print(f"{c:>7} {channels.n[c]:>12,} {channels.x[c]:>12,} {channels.q[c]:>12,} "
              f"{channels.mean(c):>10.2f} {channels.rms(c):>10.2f} {low:>8} {high:>8}")


def plot(path: str, run_path: str, facts: dict[str, Any], channels: Channels,
         spectra: list[tuple[npt.NDArray[np.float64], npt.NDArray[np.int64]]]) -> None:
    """Each channel's spectrum in a grid, written as a PNG through Agg (no
    display); the file is replaced whole."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    columns = min(PLOT_COLUMNS, len(spectra))
    rows = math.ceil(len(spectra) / columns)
    figure = Figure(figsize=(3 * columns, (24 * rows + 8) / 10), dpi=100)  # 2.4 in a row
    FigureCanvasAgg(figure)
    shown = f"the first {len(spectra)} of {len(channels.n)} channels" \
        if len(spectra) < len(channels.n) else f"{len(spectra)} channels"
    figure.suptitle(f"{os.path.basename(run_path)}: {channels.count:,} events, {shown}, "
                    f"serial {_printable(str(facts.get('serial', '')))}, "
                    f"started {str(facts.get('start_time', ''))[:19]} UTC")
    axes = figure.subplots(rows, columns, squeeze=False)
    for index, (edges, counts) in enumerate(spectra):
        ax = axes[index // columns][index % columns]
        ax.stairs(counts, edges, fill=True, color="tab:blue")
        ax.set_title(f"channel {index}", fontsize="medium")
        ax.set_xlim(edges[0], edges[-1])
        ax.set_ylim(0, max(1, int(counts.max())) * 1.1)
        ax.tick_params(labelsize="small")
        if index % columns == 0:
            ax.set_ylabel("events")
        if index // columns == rows - 1 or index + columns >= len(spectra):
            ax.set_xlabel("value (bits 23..0)")
    for index in range(len(spectra), rows * columns):
        axes[index // columns][index % columns].set_visible(False)
    figure.tight_layout(rect=(0, 0, 1, 0.96))
    folder = os.path.dirname(os.path.abspath(path))
    temporary = os.path.join(folder, f".{os.path.basename(path)}.{os.getpid()}.tmp")
    try:
        figure.savefig(temporary, format="png")
        os.replace(temporary, path)
    except OSError as error:
        raise Failure(f"cannot write the picture {path}: {error.strerror}") from None
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


if __name__ == "__main__":
    sys.exit(main())
