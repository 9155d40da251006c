// SPDX-License-Identifier: MIT
// Text cut into words at a separator, without copying: the items of a
// variable's comma-separated list, the blank-separated words of a trace
// line, the serials of its SERIALS field.  Every separator ends a word, so
// "a,,b" holds three words (the middle one empty), "a," two and "" one, an
// empty one; a reader that refuses empty words sees them where they are.
#pragma once

#include <string_view>
#include <vector>

namespace crlink {

class Words {
  public:
    constexpr explicit Words(std::string_view text, char separator = ' ')
        : rest_(text), separator_(separator) {}

    // Takes the next word into `word`; false once every word was taken.
    constexpr bool next(std::string_view& word) {
        if (done_) {
            return false;
        }
        // A plain loop: the words of a trace line are a few bytes long.
        std::size_t end = 0;
        while (end < rest_.size() && rest_[end] != separator_) {
            ++end;
        }
        word = rest_.substr(0, end);
        done_ = end == rest_.size();
        rest_.remove_prefix(done_ ? end : end + 1);
        return true;
    }

    // The text after the separator of the word taken last; empty after the
    // last word.
    constexpr std::string_view rest() const { return rest_; }

  private:
    std::string_view rest_;
    char separator_;
    bool done_ = false;
};

// The first word of `text`: all of it up to its first `separator`.
constexpr std::string_view first_word(std::string_view text, char separator = ' ') {
    std::string_view word;
    Words(text, separator).next(word);
    return word;
}

// Every word of `text`, in order.
inline std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> words;
    Words cut(text, separator);
    for (std::string_view word; cut.next(word);) {
        words.push_back(word);
    }
    return words;
}

} // namespace crlink
