# SPDX-License-Identifier: MIT
"""Which backend answers: the variables as the tools read them, set by
configure() or by the caller's environment."""

from __future__ import annotations

import os

import pytest

import crlink
from conftest import run_python, trace_calls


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


def test_configure_clears_the_variables_not_given(tmp_path):
    crlink.configure(emulate="korven", faults="open", trace=tmp_path / "t.trace")
    with pytest.raises(crlink.OpenError):
        crlink.open()
    crlink.configure(emulate="korven")
    assert all(name not in os.environ for name in ("CRLINK_FAULTS", "CRLINK_TRACE"))
    with crlink.open() as controller:
        assert controller.read(1, 0, 0).x == 1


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
        crlink.configure(emulate="korven", trace=second)
        controller.z()  # still the first trace: no discovery since
        crlink.controllers()
        controller.c()
    crlink.configure(emulate="korven")
    assert trace_calls(first)[-1] == "CAMAC_Z -> 0"
    assert trace_calls(second) == ["crlink_devices_find -> 1 SERIALS=CC0001", "CAMAC_C -> 0",
                                   "crlink_device_close -> 0"]
