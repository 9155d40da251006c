# SPDX-License-Identifier: MIT
"""Which backend answers: the variables as the tools read them, set by
configure() or by the caller's environment."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import crlink
from conftest import VARIABLES, run_python, trace_calls


@pytest.mark.parametrize("emulate, attached", [
    ("korven", [(0, "CC0001")]),
    ("korven:AAA1,taslin", [(0, "AAA1"), (1, "VM0002")]),
    ("taslin,taslin:SAME,korven:SAME", [(0, "VM0001"), (1, "SAME"), (2, "SAME")]),
    ("", []),
    ("KORVEN", []),  # an unknown word attaches nothing
])
def test_configure_attaches_what_crlink_emulate_lists(emulate, attached):
    crlink.configure(emulate=emulate)
    assert crlink.controllers() == attached
    assert os.environ["CRLINK_EMULATE"] == emulate


@pytest.mark.parametrize("exported, call, after", [
    # A parameter not given leaves its variable as it is, exported or set before.
    ({"CRLINK_EMULATE": "korven"}, {"trace": "t.trace"},
     {"CRLINK_EMULATE": "korven", "CRLINK_TRACE": "t.trace"}),
    ({"CRLINK_FAULTS": "camac"}, {}, {"CRLINK_FAULTS": "camac"}),
    # None removes its own variable alone.
    ({"CRLINK_EMULATE": "korven", "CRLINK_FAULTS": "open"}, {"faults": None},
     {"CRLINK_EMULATE": "korven"}),
    # clear=True removes all five first.
    ({"CRLINK_EMULATE": "korven", "CRLINK_FAULTS": "open", "CRLINK_TIMING": "cycle=1",
      "CRLINK_REPLAY": "r.trace"}, {"clear": True, "trace": "t.trace"}, {"CRLINK_TRACE": "t.trace"}),
    # timing= under the same rules; an empty string is set, not removed.
    ({}, {"timing": "cycle=1"}, {"CRLINK_TIMING": "cycle=1"}),
    ({"CRLINK_TIMING": "cycle=1"}, {"timing": None, "emulate": ""}, {"CRLINK_EMULATE": ""}),
    # A path is str, bytes or os.PathLike.
    ({}, {"replay": b"r.trace", "trace": Path("t.trace")},
     {"CRLINK_REPLAY": "r.trace", "CRLINK_TRACE": "t.trace"}),
])
def test_configure_changes_only_what_it_is_given(monkeypatch, exported, call, after):
    for name, value in exported.items():
        monkeypatch.setenv(name, value)
    crlink.configure(**call)
    assert {name: os.environ[name] for name in VARIABLES if name in os.environ} == after


@pytest.mark.parametrize("call, error, text", [
    ({"emulate": 1}, TypeError, "emulate must be a str or None, not int"),
    ({"timing": b"cycle=1"}, TypeError, "timing must be a str or None, not bytes"),
    ({"trace": 3.0}, TypeError, r"trace must be a path \(str, bytes or os.PathLike\) or None"),
    ({"emulate": "taslin", "faults": "open\0"}, ValueError, "faults holds a NUL character"),
    ({"replay": Path("r\0.trace")}, ValueError, "replay holds a NUL character"),
])
def test_a_refused_value_changes_nothing(monkeypatch, call, error, text):
    monkeypatch.setenv("CRLINK_EMULATE", "korven")
    with pytest.raises(error, match=text):
        crlink.configure(clear=True, **call)
    assert {name for name in VARIABLES if name in os.environ} == {"CRLINK_EMULATE"}
    assert os.environ["CRLINK_EMULATE"] == "korven"


def test_a_trace_configured_alone_keeps_the_exported_emulation(tmp_path):
    # The user exported CRLINK_EMULATE to try the script safely: the script's
    # own configure(trace=...) must not send its calls elsewhere.
    result = run_python(
        "import crlink\n"
        "crlink.configure(trace='t.trace')\n"
        "with crlink.open() as c:\n"
        "    print(c.read(1, 0, 0).x)\n", cwd=tmp_path, CRLINK_EMULATE="korven")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "1\n"
    assert trace_calls(tmp_path / "t.trace") == [
        "crlink_devices_find -> 1 SERIALS=CC0001", "crlink_device_open 0 -> 1",
        "CAMAC_read 1 0 0 -> 0 D=0 Q=1 X=1", "crlink_device_close -> 0"]


def test_replay_and_emulate_together_attach_nothing(tmp_path):
    recording = tmp_path / "r.trace"
    recording.write_text("crlink_devices_find -> 1 SERIALS=CC0001\n")
    result = run_python(
        "import crlink\n"
        f"crlink.configure(emulate='korven', replay={str(recording)!r})\n"
        "print(crlink.controllers())\n", cwd=tmp_path)
    assert result.stdout == "[]\n"
    assert "CRLINK_REPLAY and CRLINK_EMULATE are both set" in result.stderr


def test_the_callers_environment_chooses_as_for_a_tool(tmp_path):
    script = ("import crlink\n"
              "print(crlink.controllers())\n"
              "print(crlink.controllers())\n")
    emulated = run_python(script, cwd=tmp_path, CRLINK_EMULATE="taslin:T1")
    assert emulated.stdout == "[(0, 'T1')]\n" * 2
    nothing = run_python(script, cwd=tmp_path)
    assert nothing.stdout == "[]\n" * 2
    # The default build says once that nothing is attached, as the tools do.
    assert nothing.stderr.count("crlink: this build drives emulated controllers only") == 1


def test_the_trace_header_names_the_script(tmp_path):
    result = run_python(
        "import crlink\n"
        "crlink.configure(emulate='korven', trace='t.trace')\n"
        "with crlink.open() as c:\n"
        "    c.z()\n", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    lines = (tmp_path / "t.trace").read_text().splitlines()
    assert lines[0].startswith("# crlink trace 1 script.py ")
    assert lines[0].endswith(" the emulation")
    assert lines[1:] == ["crlink_devices_find -> 1 SERIALS=CC0001", "crlink_device_open 0 -> 1",
                         "CAMAC_Z -> 0", "crlink_device_close -> 0"]


def test_a_protected_file_never_gets_the_trace(tmp_path):
    data = tmp_path / "events.npy"
    data.write_bytes(b"keep me")
    result = run_python(
        "import crlink\n"
        "crlink.protect_file('events.npy')\n"
        "crlink.configure(emulate='korven', trace='events.npy')\n"
        "print(crlink.controllers())\n", cwd=tmp_path)
    assert result.stdout == "[(0, 'CC0001')]\n"
    assert data.read_bytes() == b"keep me"
    assert ("refusing trace file \"events.npy\": it is a file that this tool reads or writes "
            "itself") in result.stderr


def test_a_new_trace_path_takes_effect_at_the_next_discovery(tmp_path):
    first, second = tmp_path / "1.trace", tmp_path / "2.trace"
    crlink.configure(emulate="korven", trace=first)
    with crlink.open() as controller:
        crlink.configure(trace=second)
        controller.z()  # still the first trace: no discovery since
        crlink.controllers()
        controller.c()
    assert trace_calls(first)[-1] == "CAMAC_Z -> 0"
    assert trace_calls(second) == ["crlink_devices_find -> 1 SERIALS=CC0001", "CAMAC_C -> 0",
                                   "crlink_device_close -> 0"]
