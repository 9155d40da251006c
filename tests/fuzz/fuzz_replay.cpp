// SPDX-License-Identifier: MIT
// Replays arbitrary bytes as a recording (CRLINK_REPLAY) through the C API
// of libcrlink.h, as a tool on another machine would replay a trace.  Each
// input is a replay of its own: written to the recording's file, then read
// by a discovery from its first line, and ended before the next input.
//
// The calls made are read from the input itself, loosely: each line that
// does not begin with '#' names a function and its inputs before " -> ", as
// a trace line does, and that function is called with them, so that a good
// recording is answered call by call and a mutated one is refused or left
// where it stops matching.  What the replay stores goes into buffers of
// exactly the size the call asks for (a read's length, one long for a D or a
// register value, a stack of its count), each allocated on its own, so that
// a store past one is an AddressSanitizer report.  An input of odd length
// makes one more call after its last line: one past the end of the
// recording.
#include <libcrlink.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// A read's buffer is its length, but at most this: a recording no longer
// than the fuzzer's inputs holds fewer bytes of data than this, so a store
// past the length is still a store past the buffer.
constexpr std::size_t kMostBufferBytes = std::size_t{1} << 20;
constexpr int kFlashBlockBytes = 256;
constexpr long kMostStackWords = 255;

std::string recording_path;

// The words of a line's call part, the text before its first " -> ".
std::vector<std::string_view> call_words(std::string_view line) {
    line = line.substr(0, line.find(" -> "));
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const std::size_t blank = line.find(' ');
        if (blank != 0) {
            words.push_back(line.substr(0, blank));
        }
        if (blank == std::string_view::npos) {
            break;
        }
        line.remove_prefix(blank + 1);
    }
    return words;
}

// Word `i` of `words` as a number; 0 when there is none or it is no number.
long long number(const std::vector<std::string_view>& words, std::size_t i) {
    long long value = 0;
    if (i < words.size()) {
        std::from_chars(words[i].data(), words[i].data() + words[i].size(), value);
    }
    return value;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return 0;
}

// The state of one replay: the device table and the handle opened last.
struct Session {
    std::unique_ptr<crlink_device_type[]> devices =
        std::make_unique<crlink_device_type[]>(CRLINK_MAX_DEVICES);
    int found = 0;
    usb_dev_handle* udev = nullptr;
};

// A read of `length` bytes into a buffer of its own.
template <class Read> void read_into(long long length, Read read) {
    const std::size_t bytes =
        length <= 0 ? 0 : std::min(static_cast<std::size_t>(length), kMostBufferBytes);
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes]);
    read(buffer.get(), static_cast<int>(length));
}

// Calls the function that `line` names with its inputs.
void call(Session& s, std::string_view line) {
    const std::vector<std::string_view> w = call_words(line);
    if (w.empty()) {
        return;
    }
    const std::string_view name = w[0];
    const auto arg = [&](std::size_t i) { return static_cast<int>(number(w, i)); };
    const auto q = std::make_unique<int>(0);
    const auto x = std::make_unique<int>(0);
    const auto value = std::make_unique<long>(0);
    if (name == "crlink_devices_find") {
        // A recorded failure may have been a call without a table.
        const bool failed = line.find(" -> -") != std::string_view::npos;
        s.found = crlink_devices_find(failed ? nullptr : s.devices.get());
    } else if (name == "crlink_device_open") {
        const int index = arg(1);
        const bool listed = index >= 0 && index < s.found && index < CRLINK_MAX_DEVICES;
        s.udev = crlink_device_open(listed ? s.devices[static_cast<std::size_t>(index)].usbdev
                                           : nullptr);
    } else if (name == "crlink_device_close") {
        crlink_device_close(s.udev);
    } else if (name == "CAMAC_Z") {
        CAMAC_Z(s.udev);
    } else if (name == "CAMAC_C") {
        CAMAC_C(s.udev);
    } else if (name == "CAMAC_I") {
        CAMAC_I(s.udev, arg(1));
    } else if (name == "CAMAC_read") {
        CAMAC_read(s.udev, arg(1), arg(2), arg(3), value.get(), q.get(), x.get());
    } else if (name == "CAMAC_write") {
        CAMAC_write(s.udev, arg(1), arg(2), arg(3), static_cast<long>(number(w, 4)), q.get(),
                    x.get());
    } else if (name == "crlink_stack_write") {
        // The words given, and as many as a first word that counts asks for.
        std::size_t words = w.size() > 2 ? w.size() - 2 : 0;
        const long first = static_cast<long>(number(w, 2));
        if (words > 0 && first >= 0 && first <= kMostStackWords) {
            words = std::max(words, static_cast<std::size_t>(first) + 1);
        }
        std::unique_ptr<long[]> stack(words > 0 ? new long[words]() : nullptr);
        for (std::size_t i = 0; i < words; ++i) {
            stack[i] = static_cast<long>(number(w, i + 2));
        }
        crlink_stack_write(s.udev, arg(1), stack.get());
    } else if (name == "crlink_register_write") {
        crlink_register_write(s.udev, arg(1), static_cast<long>(number(w, 2)));
    } else if (name == "crlink_bulk_read") {
        read_into(number(w, 1), [&](unsigned char* buffer, int length) {
            crlink_bulk_read(s.udev, buffer, length, arg(2));
        });
    } else if (name == "crlink_usbfifo_read") {
        read_into(number(w, 1), [&](unsigned char* buffer, int length) {
            crlink_usbfifo_read(s.udev, reinterpret_cast<int*>(buffer), length, arg(2));
        });
    } else if (name == "crlink_reset_toggle") {
        crlink_reset_toggle(s.udev);
    } else if (name == "crlink_flashblock_program") {
        std::unique_ptr<unsigned char[]> block;
        if (w.size() > 1) {
            block = std::make_unique<unsigned char[]>(kFlashBlockBytes);
            const std::string_view hex = w[1];
            for (std::size_t i = 0; i < kFlashBlockBytes && 2 * i + 1 < hex.size(); ++i) {
                block[i] = static_cast<unsigned char>(hex_digit(hex[2 * i]) << 4 |
                                                      hex_digit(hex[2 * i + 1]));
            }
        }
        crlink_flashblock_program(s.udev, block.get());
    } else if (name == "CAMAC_register_read") {
        CAMAC_register_read(s.udev, arg(1), value.get());
    } else if (name == "VME_register_read") {
        VME_register_read(s.udev, static_cast<long>(number(w, 1)), value.get());
    }
}

void remove_recording() {
    if (!recording_path.empty()) {
        ::unlink(recording_path.c_str());
        ::rmdir(recording_path.substr(0, recording_path.rfind('/')).c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_replay.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    recording_path = folder + "/recording.trace";
    std::atexit(remove_recording);
    // Every discovery reads the environment: only the replay's variables, so
    // that a run does not depend on the shell it was started from.
    clearenv();
    setenv("CRLINK_EMULATE", "", 1); // between replays: nothing attached, nothing said
    // The replay's messages are made as usual, but not shown: one or two
    // lines an input would drown the fuzzer's own.
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(recording_path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::abort();
    }
    setenv("CRLINK_REPLAY", recording_path.c_str(), 1);
    Session session;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!line.starts_with('#')) {
            call(session, line);
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    if (size % 2 == 1) {
        CAMAC_Z(session.udev);
    }
    // Ends the replay: the next input starts afresh from its first line.
    unsetenv("CRLINK_REPLAY");
    crlink_devices_find(session.devices.get());
    return 0;
}
