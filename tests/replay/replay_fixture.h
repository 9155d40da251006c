// SPDX-License-Identifier: MIT
// The fixture of replays through the C API: a recording written to a file
// of its own and replayed by CRLINK_REPLAY, which discovery takes up.
#pragma once

#include "emulator.h"

#include <file_helpers.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace crtest {

// "S0,S1,...": `count` serials for a recorded discovery.
inline std::string serials(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += (i > 0 ? ",S" : "S") + std::to_string(i);
    }
    return text;
}

class Replay : public Emulator {
  protected:
    void TearDown() override {
        unsetenv("CRLINK_REPLAY");
        crlink_devices_find(devices); // leaves the replay
        Emulator::TearDown();
    }
    // Replays `recording`: discovery takes its first line.
    int replay(const std::string& recording) {
        write_file(path, recording);
        unsetenv("CRLINK_EMULATE");
        setenv("CRLINK_REPLAY", path.c_str(), 1);
        return crlink_devices_find(devices);
    }
    TempDir dir;
    std::filesystem::path path = dir.path() / "recording.trace";
};

} // namespace crtest
