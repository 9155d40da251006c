// SPDX-License-Identifier: MIT
// A list of forced call results from CRLINK_FAULTS (bulk=LIST, fifo=LIST):
// successive calls take successive entries; a trailing '*' repeats the last
// entry forever.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace crlink::emu {

class ForcedResults {
  public:
    // Parses "8192/8192/0" or "8192*"; nullopt if the text is not such a list.
    static std::optional<ForcedResults> parse(std::string_view text);

    // True if the list was given at all: then it decides every call's result.
    bool active() const { return active_; }

    // The next forced result; `after_end` once a list without '*' is used up.
    int next(int after_end);

  private:
    bool active_ = false;
    bool repeat_last_ = false;
    std::vector<int> results_;
    std::size_t position_ = 0;
};

} // namespace crlink::emu
