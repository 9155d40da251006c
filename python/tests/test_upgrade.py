# SPDX-License-Identifier: MIT
"""upgrade_firmware: the flash tools' procedure, with the fast clock of the
flash tests preloaded (the installed module cannot be relinked), each run in
a subprocess of its own."""

from __future__ import annotations

import os
import zlib
from pathlib import Path

import pytest

import crlink
from conftest import run_python, trace_calls

UPGRADE = """
import os, signal, sys
import crlink
crlink.configure(emulate=sys.argv[1], trace="t.trace", faults=sys.argv[2])
image = bytes(range(256)) * 830
seen = []
def progress(done, blocks):
    seen.append(done)
    if done == 100 and "{event}" == "sigint":
        os.kill(os.getpid(), signal.SIGINT)
    if done == 5 and "{event}" == "raise":
        raise LookupError("from the callback")
    if done == 7 and "{event}" == "reenter":
        crlink.controllers()
controller = crlink.open()
try:
    print(hex(crlink.upgrade_firmware(controller, data=image, progress=progress{kind})))
except BaseException as error:
    print(type(error).__name__, getattr(error, "function", ""), error)
print(len(seen), seen[-1] if seen else None, controller.closed)
"""


def upgrade(tmp_path, event="", emulate="taslin", faults="", kind=""):
    code = UPGRADE.format(event=event, kind=f", kind={kind!r}" if kind else "")
    result = run_python(code, tmp_path, (emulate, faults),
                        LD_PRELOAD=os.environ["CRTEST_FAST_CLOCK"])
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines(), trace_calls(tmp_path / "t.trace")


def test_a_completed_upgrade_returns_the_new_id_and_keeps_the_handle(tmp_path):
    out, calls = upgrade(tmp_path)
    image = bytes(range(256)) * 830
    assert out == [hex(zlib.crc32(image)), "831 830 False"]
    assert calls[2] == "VME_register_read 0 -> 0 VALUE=1413546241"
    assert sum(line.startswith("crlink_flashblock_program") for line in calls) == 830
    assert calls[-2:] == ["crlink_reset_toggle -> 0", f"VME_register_read 0 -> 0 VALUE={zlib.crc32(image)}"]


@pytest.mark.parametrize("event, raised", [
    ("sigint", "KeyboardInterrupt  "),
    ("raise", "LookupError  from the callback"),
    ("reenter", "RuntimeError  crlink: called from inside upgrade_firmware's progress callback"),
])
def test_ctrl_c_and_callback_errors_are_held_until_the_end(tmp_path, event, raised):
    out, calls = upgrade(tmp_path, event)
    assert out[0].startswith(raised)
    assert out[1] == "831 830 False"  # every block, the callback called to the end
    assert calls[-2] == "crlink_reset_toggle -> 0"
    assert calls[-1].startswith("VME_register_read 0 -> 0 VALUE=")


@pytest.mark.parametrize("faults, kind, message, last", [
    # Call 3 is the identity read, 4 the first block: block 10 is call 13.
    ("fail@13", "taslin", "Error crlink_flashblock_program programming block 10 of 830 failed",
     "crlink_flashblock_program"),
    ("fail@834", "taslin", "Error crlink_reset_toggle every block was programmed, but the reset failed",
     "crlink_reset_toggle -> -1 FORCED=1"),
])
def test_a_failure_stops_where_the_tools_stop(tmp_path, faults, kind, message, last):
    out, calls = upgrade(tmp_path, faults=faults, kind=kind)
    assert out[0].startswith(message), out
    assert calls[-1].startswith(last)


def test_a_controller_of_the_other_kind_is_left_untouched(tmp_path):
    out, calls = upgrade(tmp_path, emulate="korven", kind="taslin")
    assert out[0].startswith("Error VME_register_read register 0 does not read as a TASLIN's")
    assert out[1] == "0 None False"
    assert calls[2:] == ["VME_register_read 0 -> -1"]


@pytest.mark.parametrize("kwargs, faults, error, text, probed", [
    ({"kind": "vme"}, "", ValueError, 'kind must be "taslin" or "korven", not "vme"', []),
    ({"force": True}, "", ValueError,
     'force=True skips the identity check: name the kind (kind="taslin" or kind="korven")', []),
    # The probe tries the TASLIN's read first, then the KORVEN's.
    ({}, "register", crlink.Error,
     "register 0 answers neither as a TASLIN's nor as a KORVEN's: the firmware does not answer; "
     "nothing programmed (kind= and force=True program it anyway)",
     ["VME_register_read 0 -> -1", "CAMAC_register_read 0 -> -1"]),
])
def test_the_kind_named_or_probed(tmp_path, kwargs, faults, error, text, probed):
    crlink.configure(emulate="korven", faults=faults, trace=tmp_path / "t.trace")
    with crlink.open() as controller:
        with pytest.raises(error) as raised:
            crlink.upgrade_firmware(controller, data=b"x", **kwargs)
    assert str(raised.value) == text
    if error is crlink.Error:
        assert raised.value.function == "CAMAC_register_read"
    assert trace_calls(tmp_path / "t.trace")[2:-1] == probed


def test_only_the_main_thread_upgrades(tmp_path):
    result = run_python(
        "import threading, crlink\n"
        "crlink.configure(emulate='taslin')\n"
        "c = crlink.open()\n"
        "def run():\n"
        "    try:\n"
        "        crlink.upgrade_firmware(c, data=b'x')\n"
        "    except RuntimeError as e:\n"
        "        print(e)\n"
        "t = threading.Thread(target=run); t.start(); t.join()\n", tmp_path)
    assert result.stdout.startswith("crlink.upgrade_firmware runs in the main thread only")


def test_a_path_in_bytes_or_a_path_object_programs_that_file(tmp_path):
    image = bytes(range(256)) * 830
    (tmp_path / "fw.bin").write_bytes(image)
    result = run_python(
        "import pathlib, crlink\n"
        "crlink.configure(emulate='taslin')\n"
        "with crlink.open() as c:\n"
        "    for path in (b'fw.bin', pathlib.Path('fw.bin')):\n"
        "        print(hex(crlink.upgrade_firmware(c, path)))\n", tmp_path,
        LD_PRELOAD=os.environ["CRTEST_FAST_CLOCK"])
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{zlib.crc32(image):#x}\n" * 2


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((), {}, TypeError, "needs the image: its path, or data= with the image itself"),
    (("fw.bin",), {"data": b"x"}, TypeError, "takes the image's path or its data=, not both"),
    ((bytearray(b"fw.bin"),), {}, TypeError,
     "path must be str, bytes or os.PathLike, not bytearray (an image in memory goes as data=)"),
    ((), {"data": "fw.bin"}, TypeError,
     "data must be a bytes-like object, not str (a path goes as the second argument)"),
    (("fw\0.bin",), {}, ValueError, "path holds a NUL character"),
    ((Path("missing.bin"),), {"kind": "taslin"}, FileNotFoundError, "missing.bin"),
])
def test_the_image_argument(tmp_path, monkeypatch, args, kwargs, error, text):
    monkeypatch.chdir(tmp_path)
    crlink.configure(emulate="taslin", trace=tmp_path / "t.trace")
    with crlink.open() as controller:
        with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
            crlink.upgrade_firmware(controller, *args, **kwargs)
    calls = trace_calls(tmp_path / "t.trace")[2:-1]
    # The argument errors come before any call; the missing file after the identity check.
    assert calls == (["VME_register_read 0 -> 0 VALUE=1413546241"] if error is FileNotFoundError
                     else [])


def test_a_trace_is_never_written_into_the_image(tmp_path):
    # The trace names the image, which it made at the discovery: from the
    # upgrade on, the trace stops instead of writing into the image's file.
    result = run_python(
        "import crlink\n"
        "crlink.configure(emulate='korven', trace='fw.bin')\n"
        "with crlink.open() as c:\n"
        "    try:\n"
        "        crlink.upgrade_firmware(c, 'fw.bin', kind='taslin')\n"
        "    except crlink.Error as error:\n"
        "        print(error.function)\n", tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "VME_register_read\n"
    assert ('refusing trace file "fw.bin": it is a file that this tool reads or writes itself; '
            "the trace stops here") in result.stderr
    assert trace_calls(tmp_path / "fw.bin") == ["crlink_devices_find -> 1 SERIALS=CC0001",
                                                "crlink_device_open 0 -> 1"]
