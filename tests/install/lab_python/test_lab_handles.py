# SPDX-License-Identifier: MIT
"""The lab build's Python module against the logging stand-in for the maker's
library (lab_front_layer.sh python): each Controller keeps the backend that
opened it across configure(), so that the maker's library receives no call
that the user did not mean for it, and never a handle it did not hand out
(the stand-in logs such a call as FOREIGN)."""

from __future__ import annotations

import logging
import os
from pathlib import Path

import pytest

import crlink

LIBRARY = os.environ["CRTEST_MAKER_LIBRARY"]
RECORDING = """crlink_devices_find -> 1 SERIALS=CC0001
crlink_device_open 0 -> 1
CAMAC_read 1 0 0 -> 0 D=5 Q=1 X=1
CAMAC_read 1 0 0 -> 0 D=6 Q=1 X=1
"""


def use(emulate: str | None = None, replay: Path | None = None) -> None:
    """The backend's variables, every one of them given."""
    crlink.configure(emulate=emulate, replay=replay, trace=None, faults=None)


@pytest.fixture
def maker_log(tmp_path, monkeypatch):
    """The calls the stand-in receives; none of them on a foreign handle."""
    log = tmp_path / "maker.log"
    monkeypatch.setenv("CRTEST_MAKER_LOG", str(log))
    calls: list[str] = []

    def received() -> list[str]:
        calls[:] = log.read_text().splitlines() if log.exists() else []
        return calls

    yield received
    use()
    assert not [call for call in received() if call.startswith("FOREIGN")], calls


@pytest.fixture
def recording(tmp_path):
    path = tmp_path / "recording.trace"
    path.write_text(RECORDING)
    return path


def test_nothing_reaches_the_maker_under_a_diversion(maker_log, recording):
    for variables in ({"emulate": "korven"}, {"replay": recording}):
        use(**variables)
        with crlink.open() as c:
            c.read(1, 0, 0)
            c.read(1, 0, 0)
    crlink.configure(emulate=None, replay=None, trace=None, faults="open")
    with pytest.raises(crlink.NotFound):
        crlink.open()
    assert maker_log() == []


def test_a_replayed_controller_never_reaches_the_maker(maker_log, recording, caplog):
    use(replay=recording)
    replayed = crlink.open()
    assert replayed.read(1, 0, 0).d == 5
    use()
    assert crlink.controllers() == [(0, "LAB-CAMAC-0001"), (1, "LAB-CAMAC-0002")]
    with pytest.raises(crlink.Error):
        replayed.read(1, 0, 0)
    assert "a call on a controller opened by a replay that has ended fails" in caplog.text
    replayed.close()
    assert maker_log() == ["crlink_devices_find"], "only the discovery of controllers()"


def test_an_emulated_controller_is_never_answered_by_a_replay(maker_log, recording):
    use(emulate="korven")
    emulated = crlink.open()
    emulated.write(1, 0, 16, 0x1234)
    use(replay=recording)
    with crlink.open() as replayed:
        assert emulated.read(1, 0, 0).d == 0x1234
        assert [replayed.read(1, 0, 0).d for _ in range(2)] == [5, 6]
    emulated.close()
    assert maker_log() == []


def test_a_maker_controller_stays_with_the_maker_across_a_diversion(maker_log, caplog):
    caplog.set_level(logging.WARNING, logger="crlink")
    use()
    maker = crlink.open()
    use(emulate="korven")
    with crlink.open() as emulated:
        emulated.read(1, 0, 0)
        maker.read(2, 0, 0)
    assert (f"crlink: CRLINK_EMULATE is set: emulated controllers answer; calls go to {LIBRARY} "
            "only on the controllers it opened before") in caplog.messages
    caplog.clear()
    use()
    crlink.controllers()
    maker.close()
    back = ("crlink: none of CRLINK_EMULATE, CRLINK_REPLAY and CRLINK_FAULTS is set any more: "
            f"calls go to {LIBRARY} again")
    assert caplog.messages.count(back) == 1
    assert [call for call in maker_log() if not call.startswith("crlink_devices_find")] == [
        "crlink_device_open 0", "CAMAC_read 2 0 0", "crlink_device_close"]
