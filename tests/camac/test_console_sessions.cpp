// SPDX-License-Identifier: MIT
// Sessions typed at the korven_demo console: what it prints and which CAMAC
// calls it makes after the start-up, for each kind of input.
#include "camac_expect.h"

#include <gtest/gtest.h>

namespace {

std::string prompt(const std::string& naf) {
    return "    N,A,F (Comma-separated; x for exit; p for NAF=" + naf + ") -> ";
}
std::string read_line(int x, int q, const std::string& d) {
    return "\n       X = " + std::to_string(x) + ", Q = " + std::to_string(q) + ", D = " + d +
           "\n\n";
}
std::string control_line(int x, int q) {
    return "\n       X = " + std::to_string(x) + ", Q = " + std::to_string(q) + "\n\n";
}
const std::string kData = "     D (Use 0x Prefix for Hexadecimal)-> ";
const std::string kTooLong = "Command too long (at most 19 characters)\n";
const std::string kEnd = "\n\n\n";
const std::string kClose = "crlink_device_close";
const std::string kP550 = prompt("5,5,0");
// Station 5 is empty: X 0, Q 0, D 0.
const std::string kEmptyRead = read_line(0, 0, "0");
// After the start-up, station 1 holds the last burst word, 100000.
const std::string kStation1Read = read_line(1, 1, "186a0");

std::string rd(const std::string& naf) {
    return "CAMAC_read " + naf;
}
std::string wr(const std::string& nafd) {
    return "CAMAC_write " + nafd;
}

struct Session {
    const char* name;
    std::string input;
    std::string out; // after the start-up
    std::vector<std::string> calls;
    std::string faults = "";
};

const std::string kMiB(1 << 20, 'A');

const Session kSessions[] = {
    // Exit tokens, of any length.
    {"ExitLowerCase", "x\n", kP550 + kEnd, {kClose}},
    {"ExitUpperCase", "X\n", kP550 + kEnd, {kClose}},
    {"ExitLongToken", "xyzzy0123456789abcdefghij p\n", kP550 + kEnd, {kClose}},
    // Repeat tokens: anything of 1 to 4 characters.
    {"RepeatFirst", "p\nx\n", kP550 + kEmptyRead + kP550 + kEnd, {rd("5 5 0"), kClose}},
    {"RepeatIncompleteCommands",
     "1,2\n12,3\nx\n",
     kP550 + kEmptyRead + kP550 + kEmptyRead + kP550 + kEnd,
     {rd("5 5 0"), rd("5 5 0"), kClose}},
    {"CommandWithBlanksIsThreeRepeats",
     "1, 0, 16\nx\n",
     kP550 + kEmptyRead + kP550 + kEmptyRead + kP550 + kEmptyRead + kP550 + kEnd,
     {rd("5 5 0"), rd("5 5 0"), rd("5 5 0"), kClose}},
    {"TwoFieldsKeepF",
     "12,30\nx\n",
     kP550 + kEmptyRead + prompt("12,30,0") + kEnd,
     {rd("12 30 0"), kClose}},
    {"NothingConvertsRepeats",
     "abcde\nx\n",
     kP550 + kEmptyRead + kP550 + kEnd,
     {rd("5 5 0"), kClose}},
    {"TextAfterThirdFieldIgnored",
     "1,0,0junk\nx\n",
     kP550 + kStation1Read + prompt("1,0,0") + kEnd,
     {rd("1 0 0"), kClose}},
    // F groups.
    {"ReadGroup",
     "1,0,0\n1,0,7\nx\n",
     kP550 + kStation1Read + prompt("1,0,0") + read_line(1, 0, "0") + prompt("1,0,7") + kEnd,
     {rd("1 0 0"), rd("1 0 7"), kClose}},
    // The library stores a data word only for F0 to F7, so D shows what the
    // start-up's read left: the pattern.
    {"NegativeFunctionIsARead",
     "1,0,-3\nx\n",
     kP550 + read_line(1, 0, "aaaaaa") + prompt("1,0,-3") + kEnd,
     {rd("1 0 -3"), kClose}},
    {"ControlGroup",
     "1,0,9\n1,0,0\n1,0,15\nx\n",
     kP550 + control_line(1, 1) + prompt("1,0,9") + read_line(1, 1, "0") + prompt("1,0,0") +
         control_line(1, 0) + prompt("1,0,15") + kEnd,
     {rd("1 0 9"), rd("1 0 0"), rd("1 0 15"), kClose}},
    {"WriteGroupThenReadBack",
     "1,0,16\n0xaaaaaa\n1,0,0\nx\n",
     kP550 + kData + prompt("1,0,16") + read_line(1, 1, "aaaaaa") + prompt("1,0,0") + kEnd,
     {wr("1 0 16 11184810"), rd("1 0 0"), kClose}},
    {"WriteGroupEnd",
     "1,0,23\n5\nx\n",
     kP550 + kData + prompt("1,0,23") + kEnd,
     {wr("1 0 23 5"), kClose}},
    {"FunctionsFrom24DoNothing",
     "1,0,24\n1,0,31\n1,0,99\nx\n",
     kP550 + prompt("1,0,24") + prompt("1,0,31") + prompt("1,0,99") + kEnd,
     {kClose}},
    // N of 0 or less: executed once, then the console closes.
    {"StationZeroRead", "0,0,0\np\n", kP550 + kEmptyRead + kEnd, {rd("0 0 0"), kClose}},
    {"NegativeStationWrite", "-1,0,16\n5\np\n", kP550 + kData + kEnd, {wr("-1 0 16 5"), kClose}},
    {"StationZeroNothing", "0,0,24\np\n", kP550 + kEnd, {kClose}},
    // Automatic base and sign.
    {"HexFunctionIsAWrite",
     "1,0,0x10\n0X1F\nx\n",
     kP550 + kData + prompt("1,0,16") + kEnd,
     {wr("1 0 16 31"), kClose}},
    {"OctalFunctionIsControl",
     "1,0,010\nx\n",
     kP550 + control_line(1, 0) + prompt("1,0,8") + kEnd,
     {rd("1 0 8"), kClose}},
    {"OctalStopsBeforeEight",
     "1,0,08\nx\n",
     kP550 + kStation1Read + prompt("1,0,0") + kEnd,
     {rd("1 0 0"), kClose}},
    {"DataInOctalAndNegative",
     "1,0,16\n010\np\n-1\n1,0,0\nx\n",
     kP550 + kData + prompt("1,0,16") + kData + prompt("1,0,16") + read_line(1, 1, "ffffff") +
         prompt("1,0,0") + kEnd,
     {wr("1 0 16 8"), wr("1 0 16 -1"), rd("1 0 0"), kClose}},
    // Out of range: N, A, F clamp; D keeps its low 32 bits as a signed word.
    {"FieldsClamp",
     "99999999999,0,0\nx\n",
     kP550 + kEmptyRead + prompt("2147483647,0,0") + kEnd,
     {rd("2147483647 0 0"), kClose}},
    {"NegativeFieldClampsAndCloses",
     "-99999999999,0,0\n",
     kP550 + kEmptyRead + kEnd,
     {rd("-2147483648 0 0"), kClose}},
    {"DataLow32Bits",
     "1,0,16 0xFFFFFFFF p 0x100000005 p 999999999999999999999999999999 x\n",
     kP550 + kData + prompt("1,0,16") + kData + prompt("1,0,16") + kData + prompt("1,0,16") + kEnd,
     {wr("1 0 16 -1"), wr("1 0 16 5"), wr("1 0 16 -1"), kClose}},
    // Typing ahead: text after a token waits for the next read.
    {"TypeAheadDataValue",
     "1,0,16 5\n1,0,0\nx\n",
     kP550 + kData + prompt("1,0,16") + read_line(1, 1, "5") + prompt("1,0,0") + kEnd,
     {wr("1 0 16 5"), rd("1 0 0"), kClose}},
    {"TypeAheadRepeats",
     "p p\nx\n",
     kP550 + kEmptyRead + kP550 + kEmptyRead + kP550 + kEnd,
     {rd("5 5 0"), rd("5 5 0"), kClose}},
    {"EmptyLinesGiveNoPrompt",
     "\n\n  \t\np\nx\n",
     kP550 + kEmptyRead + kP550 + kEnd,
     {rd("5 5 0"), kClose}},
    {"DataValueStopsAtItsLastDigit",
     "1,0,16 7,zz\nx\n",
     kP550 + kData + prompt("1,0,16") + kData + kEnd,
     // ",zz" is a repeat token, so the write comes again; x at its data prompt
     // ends the console without that second write.
     {wr("1 0 16 7"), kClose}},
    // A data value that does not convert: the write goes with the data word as
    // it was (here the start-up's read of 0xAAAAAA), and the text is the next token.
    {"DataValueNotConverted",
     "1,0,16\nzz\n7\nx\n",
     kP550 + kData + prompt("1,0,16") + kData + prompt("1,0,16") + kEnd,
     {wr("1 0 16 11184810"), wr("1 0 16 7"), kClose}},
    {"HexPrefixWithoutDigitsIsZero",
     "1,0,16 0xg\n5\nx\n",
     kP550 + kData + prompt("1,0,16") + kData + prompt("1,0,16") + kEnd,
     {wr("1 0 16 0"), wr("1 0 16 5"), kClose}},
    // An exit token at the data prompt ends the console as at the NAF prompt:
    // the write that asked for the value is not made.
    {"ExitAtDataPrompt", "1,0,16\nx\n1,0,0\n", kP550 + kData + kEnd, {kClose}},
    {"LongExitTokenAtDataPromptTypedAhead",
     "1,0,16 5 p Xyz 7\n",
     kP550 + kData + prompt("1,0,16") + kData + kEnd,
     {wr("1 0 16 5"), kClose}},
    // Failing reads and control commands; a failing write prints nothing.
    {"FaultCamac",
     "p\n1,0,9\n1,0,16 5\nx\n",
     kP550 + "Read Operation Failed\n" + kP550 + "Write Operation Failed\n" + prompt("1,0,9") +
         kData + prompt("1,0,16") + kEnd,
     {rd("5 5 0"), rd("1 0 9"), wr("1 0 16 5"), kClose},
     "camac"},
    // End of input at each prompt, and end of input inside a line.
    {"EndOfInputAtFirstPrompt", "", kP550 + kEnd, {kClose}},
    {"EndOfInputAfterTokens", "p", kP550 + kEmptyRead + kP550 + kEnd, {rd("5 5 0"), kClose}},
    {"EndOfInputAtDataPrompt", "1,0,16\n  \n", kP550 + kData + kEnd, {kClose}},
    {"EndOfInputAfterUnconvertedData",
     "1,0,16 -",
     kP550 + kData + prompt("1,0,16") + kData + kEnd,
     {wr("1 0 16 11184810"), kClose}},
    // Long tokens: 19 characters are a command, 20 or more are refused whole.
    {"NineteenCharacters",
     "1,0,0x0000000000010 3\nx\n",
     kP550 + kData + prompt("1,0,16") + kEnd,
     {wr("1 0 16 3"), kClose}},
    {"TwentyCharactersRefused",
     "1,0,0x00000000000010\np\nx\n",
     kP550 + kTooLong + kP550 + kEmptyRead + kP550 + kEnd,
     {rd("5 5 0"), kClose}},
    {"MebibyteTokenRefused",
     kMiB + " p\nx\n",
     kP550 + kTooLong + kP550 + kEmptyRead + kP550 + kEnd,
     {rd("5 5 0"), kClose}},
    // Bytes over 0x7f are ordinary token bytes: a field made of them does not convert.
    {"HighBytes",
     "\xff\xfe\n1,0,\xe9\xe9\n\xc3\xa9\nx\n",
     kP550 + kEmptyRead + kP550 + kStation1Read + prompt("1,0,0") + kStation1Read +
         prompt("1,0,0") + kEnd,
     {rd("5 5 0"), rd("1 0 0"), rd("1 0 0"), kClose}},
    // NUL bytes are token bytes; the command text ends at the first of them.
    {"NulBytes",
     std::string(6, '\0') + " 1,0,0" + std::string(1, '\0') + "xyz x\n",
     kP550 + kEmptyRead + kP550 + kStation1Read + prompt("1,0,0") + kEnd,
     {rd("5 5 0"), rd("1 0 0"), kClose}},
};

void PrintTo(const Session& s, std::ostream* os) {
    *os << s.name;
}

class ConsoleSession : public ::testing::TestWithParam<Session> {};

TEST_P(ConsoleSession, PrintsAndCallsAsTyped) {
    const Session& s = GetParam();
    crtest::RunResult r = camac::run_on_korven(TOOL_KORVEN_DEMO, s.input, s.faults);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.substr(0, camac::kStartupOut.size()), camac::kStartupOut);
    EXPECT_EQ(r.out.substr(camac::kStartupOut.size()), s.out);
    EXPECT_EQ(camac::calls_after_startup(r), s.calls);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ConsoleSession, ::testing::ValuesIn(kSessions),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
