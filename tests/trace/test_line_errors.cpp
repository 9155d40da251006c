// SPDX-License-Identifier: MIT
// The lines that the trace's reader refuses, each with what it says of them:
// a replay refuses the whole recording before it answers any call.
#include "replay_fixture.h"

#include <file_helpers.h>

#include <string>

namespace crtest {
namespace {

TEST_F(Replay, ARecordingItCannotTrustIsRefusedBeforeAnyCallIsAnswered) {
    const std::string start = "crlink_devices_find -> 1 SERIALS=CC0001\n"
                              "crlink_device_open 0 -> 1\n";
    const struct {
        const char* name;
        std::string recording;
        int line;
        std::string problem;
    } cases[] = {
        {"cut_short", start + "CAMAC_Z -> 0", 3,
         "the last line has no line feed (the recording is cut short)"},
        {"q_beyond_int", start + "CAMAC_read 1 0 0 -> 0 D=5 Q=4294967297 X=1\n", 3,
         "Q 4294967297 is out of range (-2147483648 to 2147483647)"},
        {"read_result_beyond_short", start + "CAMAC_read 1 0 0 -> 65536 D=5 Q=1 X=1\n", 3,
         "result 65536 is out of range (-32768 to 32767)"},
        {"malformed_field", start + "CAMAC_read 1 0 0 -> 0 D=5 Q=1x X=1\n", 3,
         "Q \"1x\" is not a decimal number"},
        {"malformed_argument", start + "CAMAC_write 1 0 16 0x10 -> 0 Q=1 X=1\n", 3,
         "argument D \"0x10\" is not a decimal number"},
        {"octal_looking_data_word", start + "CAMAC_read 1 0 0 -> 0 D=010 Q=1 X=1\n", 3,
         "D \"010\" has a leading zero, which the trace never writes"},
        {"minus_zero_argument", start + "CAMAC_write 1 0 16 -0 -> 0 Q=1 X=1\n", 3,
         "argument D \"-0\" has a leading zero, which the trace never writes"},
        {"missing_field", start + "CAMAC_write 1 0 16 6 -> 0 Q=1\n", 3, "missing field X"},
        {"duplicated_field", start + "CAMAC_read 1 0 0 -> 0 D=5 Q=1 Q=1 X=1\n", 3,
         "duplicated field Q"},
        {"unknown_field", start + "CAMAC_read 1 0 0 -> 0 D=5 Q=1 X=1 L=1\n", 3,
         "unknown field L for CAMAC_read"},
        {"data_word_of_a_control_command", start + "CAMAC_read 1 0 9 -> 0 D=5 Q=1 X=1\n", 3,
         "field D for F9, which reads no data word"},
        {"responses_of_a_failure", start + "CAMAC_read 1 0 0 -> -1 Q=1\n", 3,
         "field Q on a failed call"},
        {"unknown_function", start + "CAMAC_Q -> 0\n", 3, "unknown function \"CAMAC_Q\""},
        {"no_result", start + "CAMAC_write 1 0 16 6\n", 3,
         "no \" -> \" between the call and its result"},
        {"no_blank_before_the_arrow", start + "CAMAC_ZX-> 0\n", 3,
         "no \" -> \" between the call and its result"},
        {"empty_line", start + "\nCAMAC_Z -> 0\n", 3, "empty line"},
        {"result_beyond_length", start + "crlink_bulk_read 8 100 -> 9 DATA=000102030405060708\n", 3,
         "result 9 is more than the length 8 that the call asks for"},
        {"data_beyond_result", start + "crlink_bulk_read 8 100 -> 2 DATA=010203\n", 3,
         "DATA holds 3 bytes, the result says 2"},
        {"short_flash_block", start + "crlink_flashblock_program 00ff -> 0\n", 3,
         "the flash block is not 512 lower-case hex digits"},
        {"stack_word_beyond_long", start + "crlink_stack_write 2 1 9223372036854775808 -> 0\n", 3,
         "stack word 9223372036854775808 is out of range (-9223372036854775808 to "
         "9223372036854775807)"},
        {"stack_shorter_than_its_count", start + "crlink_stack_write 2 3 1 2 -> 0\n", 3,
         "the stack's first word counts 3 words, the line has 2 after it"},
        {"stack_words_after_no_count", start + "crlink_stack_write 2 300 1 -> 0\n", 3,
         "the stack's first word 300 is no count (0 to 255) and stands alone, the line has 1 "
         "word after it"},
        {"bytes_for_a_negative_length", start + "crlink_bulk_read -4 100 -> 2 DATA=0102\n", 3,
         "result 2 for the length -4 that the call asks for, which reads no bytes"},
        {"forced_success", start + "CAMAC_Z -> 0 FORCED=1\n", 3, "FORCED on a call that succeeded"},
        {"forced_zero", start + "CAMAC_Z -> -1 FORCED=0\n", 3, "FORCED 0 is out of range (1 to 1)"},
        {"escape_sequence", start + "CAMAC_Z -> 0\x1b[2J\n", 3,
         "control character \\x1b in the line"},
        {"carriage_return_inside", start + "CAMAC_Z\r -> 0\n", 3,
         "control character \\x0d in the line"},
        {"nul_byte", start + std::string("CAMAC_Z -> 0\0\n", 14), 3,
         "control character \\x00 in the line"},
        {"nul_byte_in_a_comment", start + std::string("# note\0\nCAMAC_Z -> 0\n", 22), 3,
         "control character \\x00 in the line"},
        {"line_longer_than_a_trace_line",
         start + "CAMAC_Z -> 0 " + std::string(1 << 21, 'Q') + "\n", 3,
         "the line is longer than 1048576 bytes, the most a trace line holds besides its DATA"},
        {"data_far_beyond_result",
         start + "crlink_bulk_read 8 100 -> 2 DATA=" + std::string(1 << 21, '0') + "\n", 3,
         "the line is longer than 1048576 bytes besides the 2 bytes of DATA that its result says"},
        {"serials_fewer_than_found", "crlink_devices_find -> 2 SERIALS=CC0001\n", 1,
         "SERIALS lists 1 serial, the result says 2"},
        {"later_version", "# crlink trace 2 korven_demo 9.0 the emulation\n" + start, 1,
         "trace format version \"2\"; this build reads version 1"},
        {"device_index_beyond_every_table", start + "crlink_device_open 1024 -> 1\n", 3,
         "argument index 1024 is out of range (-1 to 1023)"},
        {"more_controllers_than_any_table",
         "crlink_devices_find -> 1025 SERIALS=" + serials(1025) + "\n", 1,
         "result 1025 is out of range (-2147483648 to 1024)"},
    };
    const auto retraced = dir.path() / "retraced.trace";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("CRLINK_TRACE", retraced.c_str(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(replay(c.recording), -1);
        EXPECT_EQ(devices[0].usbdev, nullptr);
        EXPECT_EQ(CAMAC_Z(nullptr), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "crlink: replay: line " + std::to_string(c.line) + ": " + c.problem +
                           "; the recording is refused, no controller attached\n");
        unsetenv("CRLINK_TRACE");
        unsetenv("CRLINK_REPLAY");
        crlink_devices_find(devices);
        EXPECT_EQ(read_file(path), c.recording) << "the recording changed";
        const std::string trace = read_file(retraced);
        EXPECT_EQ(trace.substr(trace.find('\n') + 1), "crlink_devices_find -> -1\nCAMAC_Z -> -1\n")
            << "a call was answered";
    }
}

} // namespace
} // namespace crtest
