// SPDX-License-Identifier: MIT
// The console's command language: what a token means, the N,A,F text and the
// data value.
#pragma once

#include "input_reader.h"

enum class TokenKind {
    Exit,    // first byte x or X, any length: ends the console
    Command, // 5 to 19 bytes: a new N,A,F command
    Repeat,  // 1 to 4 bytes: the last command again
    TooLong, // 20 bytes or more: refused, nothing executed
};

TokenKind classify_token(const Token& token);

// Converts the integer at the start of `text` the way the "%i" conversion
// does: an optional sign, then 0x or 0X and hexadecimal digits, a leading 0
// and octal digits, or decimal digits.  A 0x prefix with no hexadecimal digit
// after it is the number 0 and is used whole.  A value outside the range of
// long saturates at LONG_MIN or LONG_MAX.  Leading white space is not skipped.
// Returns the number of bytes used, 0 if nothing converts (then `value` is
// left unchanged).
std::size_t parse_integer(const char* text, long& value);

// Parses "N,A,F": three integers (parse_integer) separated by single commas.
// Parsing stops at the first field that does not convert or the first missing
// comma; the fields before it are stored, the others keep their values, and
// anything after the third integer is ignored.  A value outside the range of
// int is clamped to INT_MIN or INT_MAX.  Returns the number of fields stored.
int parse_naf(const char* text, int& N, int& A, int& F);

enum class DataRead { Converted, NotConverted, ExitToken, EndOfInput };

// Skips white space and reads one integer (parse_integer) from `in`; only the
// bytes of the number are consumed.  Text that begins with x or X is an exit
// token, as at the NAF prompt: it is left pending and ExitToken is returned.
// Other text that does not convert is left pending, untouched, and
// NotConverted is returned.  `value` changes only when Converted.
DataRead read_data_value(InputReader& in, long& value);

// The CAMAC data word of a value: its low 32 bits as a signed 32-bit number
// (0xFFFFFFFF gives -1, LONG_MAX gives -1, 0x100000005 gives 5).
long camac_data_word(long value);
