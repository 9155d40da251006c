// SPDX-License-Identifier: MIT
// The console's language on its own: numbers, N,A,F fields, data values,
// tokens and the input reader.
#include "input_reader.h"
#include "naf_parse.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

// Runs the console's parsing functions on literal text and compares the results with tables of
// expected values. parse_integer and parse_naf take the text directly, while read_data_value and
// read_token draw it from an InputReader, which reader_of builds over a string's bytes. After such
// a read, next_token takes the following token from the same reader, which shows where the read
// stopped. Output variables start from known values, so a parse that stores nothing can be told
// from one that stores a zero.
InputReader reader_of(const std::string& bytes) {
    return InputReader(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// The length may exceed what the token stores, so it is capped at kStored before the bytes are
// copied. Passing a length also keeps zero bytes inside the token.
std::string next_token(InputReader& in) {
    Token t;
    if (!read_token(in, t)) {
        return "<end>";
    }
    return std::string(t.text.data(), std::min(t.length, Token::kStored));
}

// The used count includes the sign and any base prefix: "-12," uses 3 characters and leaves the
// comma. Zero means that nothing converted.
struct Integer {
    const char* text;
    std::size_t used;
    long value; // when used > 0
};

TEST(ParseInteger, ReadsLikePercentI) {
    // A digit outside the base ends the number, so "08" is octal 0 with the 8 left over. A bare
    // "0x" is consumed whole and gives 0. Overflow stops at LONG_MAX or LONG_MIN, but the digits
    // are still all used.
    const Integer cases[] = {
        {"12", 2, 12},
        {"-12,", 3, -12},
        {"+7", 2, 7},
        {"0x1F", 4, 31},
        {"0X1fg", 4, 31},
        {"010", 3, 8},
        {"08", 1, 0},
        {"0", 1, 0},
        {"0x", 2, 0},
        {"0xg", 2, 0},
        {"-0X,", 3, 0},
        {"00x", 2, 0},
        {"abc", 0, 0},
        {"-", 0, 0},
        {"+x", 0, 0},
        {" 5", 0, 0},
        {"", 0, 0},
        {"999999999999999999999999999999", 30, LONG_MAX},
        {"-999999999999999999999999999999", 31, LONG_MIN},
        {"0xFFFFFFFFFFFFFFFFFF", 20, LONG_MAX},
        {"9223372036854775807", 19, LONG_MAX},
        {"-9223372036854775808", 20, LONG_MIN},
    };
    for (const Integer& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects -77, so finding it afterwards proves that a failed parse left the value
        // alone.
        long value = -77;
        EXPECT_EQ(parse_integer(c.text, value), c.used);
        EXPECT_EQ(value, c.used > 0 ? c.value : -77);
    }
}

struct Naf {
    const char* text;
    int stored;
    int N, A, F; // starting from 7, 8, 9
};

TEST(ParseNaf, StoresTheFieldsThatConvert) {
    // The first field that does not convert ends the parse and later fields keep their starting
    // values: "1,,3" stores 1 and leaves 8 and 9. Values beyond the range of int are clamped, so
    // 2147483648 becomes INT_MAX.
    const Naf cases[] = {
        {"1,2,3", 3, 1, 2, 3},
        {"12,30", 2, 12, 30, 9},
        {"1,0,08", 3, 1, 0, 0},
        {"1,0,0x10", 3, 1, 0, 16},
        {"1,0,010", 3, 1, 0, 8},
        {"abcde", 0, 7, 8, 9},
        {"", 0, 7, 8, 9},
        {"1;2;3", 1, 1, 8, 9},
        {"1,,3", 1, 1, 8, 9},
        {"1, 2,3", 1, 1, 8, 9},
        {"1,0,3junk", 3, 1, 0, 3},
        {"0x,1,2", 3, 0, 1, 2},
        {"-1,-0,-3", 3, -1, 0, -3},
        {"99999999999,-99999999999,2147483648", 3, INT_MAX, INT_MIN, INT_MAX},
        {"2147483647,-2147483648,0", 3, INT_MAX, INT_MIN, 0},
    };
    for (const Naf& c : cases) {
        SCOPED_TRACE(c.text);
        int N = 7, A = 8, F = 9;
        EXPECT_EQ(parse_naf(c.text, N, A, F), c.stored);
        EXPECT_EQ(N, c.N);
        EXPECT_EQ(A, c.A);
        EXPECT_EQ(F, c.F);
    }
}

TEST(CamacDataWord, KeepsTheLow32BitsSigned) {
    // High bits are dropped, not clamped: 0x100000005 becomes 5, and LONG_MAX, whose low 32 bits
    // are all set, becomes -1.
    EXPECT_EQ(camac_data_word(0xFFFFFFFFL), -1);
    EXPECT_EQ(camac_data_word(LONG_MAX), -1);
    EXPECT_EQ(camac_data_word(LONG_MIN), 0);
    EXPECT_EQ(camac_data_word(0x100000005L), 5);
    EXPECT_EQ(camac_data_word(0x80000000L), INT_MIN);
    EXPECT_EQ(camac_data_word(-1), -1);
    EXPECT_EQ(camac_data_word(0xAAAAAA), 0xAAAAAA);
}

struct Data {
    const char* input;
    DataRead read;
    long value;       // when converted
    const char* next; // the token that follows
};

TEST(ReadDataValue, ConsumesOnlyTheNumber) {
    // Leading blanks and newlines are skipped. Text that does not convert stays in the input, even
    // a sign already looked at, as "+-5" shows; an exit token stays there too.
    const Data cases[] = {
        {"5abc", DataRead::Converted, 5, "abc"},
        {" \n\t0x1f,2", DataRead::Converted, 31, ",2"},
        {"-12 p", DataRead::Converted, -12, "p"},
        {"0xg", DataRead::Converted, 0, "g"},
        {"08", DataRead::Converted, 0, "8"},
        {"zz 5", DataRead::NotConverted, 0, "zz"},
        {"-", DataRead::NotConverted, 0, "-"},
        {"+-5", DataRead::NotConverted, 0, "+-5"},
        {",5", DataRead::NotConverted, 0, ",5"},
        {"x", DataRead::ExitToken, 0, "x"},
        {" \n Xyz 5", DataRead::ExitToken, 0, "Xyz"},
        {"", DataRead::EndOfInput, 0, "<end>"},
        {" \n ", DataRead::EndOfInput, 0, "<end>"},
        {"99999999999999999999999999999999 p", DataRead::Converted, LONG_MAX, "p"},
    };
    for (const Data& c : cases) {
        SCOPED_TRACE(c.input);
        InputReader in = reader_of(c.input);
        long value = -77;
        EXPECT_EQ(read_data_value(in, value), c.read);
        EXPECT_EQ(value, c.read == DataRead::Converted ? c.value : -77);
        EXPECT_EQ(next_token(in), c.next);
    }
}

TEST(ReadToken, LongTokenIsCountedWholeAndStoredBounded) {
    const std::string input = std::string(1 << 20, 'a') + "\n12,30 ";
    InputReader in = reader_of(input);
    Token t;
    ASSERT_TRUE(read_token(in, t));
    EXPECT_EQ(t.length, 1u << 20);
    // This string is built without a length, so the stored text must have a zero byte right after
    // its kStored characters.
    EXPECT_EQ(std::string(t.text.data()), std::string(Token::kStored, 'a'));
    EXPECT_EQ(classify_token(t), TokenKind::TooLong);
    EXPECT_EQ(next_token(in), "12,30");
    EXPECT_EQ(next_token(in), "<end>");
}

struct Kind {
    std::string token;
    TokenKind kind;
};

TEST(ClassifyToken, ByFirstByteAndLength) {
    // The exit letter wins over length, so x with 40 digits is still Exit. Otherwise 4 bytes
    // repeat, 5 to 19 are a command and 20 are too long. Zero bytes count like others.
    const Kind cases[] = {
        {"x", TokenKind::Exit},
        {"X", TokenKind::Exit},
        {"x" + std::string(40, '1'), TokenKind::Exit},
        {"p", TokenKind::Repeat},
        {"12,3", TokenKind::Repeat},
        {"12,30", TokenKind::Command},
        {std::string(19, '1'), TokenKind::Command},
        {std::string(20, '1'), TokenKind::TooLong},
        {std::string(1, '\0'), TokenKind::Repeat},
        {std::string(1, '\0') + "xxxxxx", TokenKind::Command},
        {std::string(25, '\0'), TokenKind::TooLong},
        {"\xff\xfe\xfd\xfc\xfb", TokenKind::Command},
    };
    for (const Kind& c : cases) {
        SCOPED_TRACE(c.token.size());
        InputReader in = reader_of(" " + c.token + "\n");
        Token t;
        ASSERT_TRUE(read_token(in, t));
        EXPECT_EQ(t.length, c.token.size());
        EXPECT_EQ(classify_token(t), c.kind);
    }
}

TEST(InputReader, PutBackTextComesFirstAndInOrder) {
    // The text put back last is read first: "b" and then "a" come out as "ab", ahead of the unread
    // "cd".
    InputReader in = reader_of("cd");
    in.unget("b");
    in.unget("a");
    std::string got;
    for (int c = in.get(); c != EOF; c = in.get()) {
        got += static_cast<char>(c);
    }
    EXPECT_EQ(got, "abcd");
}

TEST(InputReader, FlushesThePromptBeforeReadingTheStream) {
    char* shown = nullptr;
    std::size_t shown_size = 0;
    // The stream updates shown_size only on a flush or close, so the count of 10 below can only
    // come from a flush by the reader.
    std::FILE* out = open_memstream(&shown, &shown_size);
    ASSERT_NE(out, nullptr);
    char input[] = "p\n";
    std::FILE* in = fmemopen(input, 2, "r");
    ASSERT_NE(in, nullptr);

    std::fputs("prompt -> ", out);
    InputReader reader(in, out);
    EXPECT_EQ(reader.get(), 'p');
    EXPECT_EQ(shown_size, 10u); // written out before the read

    std::fclose(in);
    std::fclose(out);
    std::free(shown);
}

} // namespace
