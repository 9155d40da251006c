// SPDX-License-Identifier: MIT
#include "camac_modules.h"

namespace crlink::emu {

namespace {

// Keeps the state behind three kinds of station and answers each function code with X, Q and, for
// reads, data. Written values are cut to 24 bits, so 0x1234567 is stored as 0x234567. In the ADC a
// gate fills the channels and raises lam_, which F8 reports once enabled.
constexpr std::uint32_t kDataMask = 0xFFFFFF; // 24 dataway lines

// X=1 (command accepted) Q=0: a function the module does not implement.
constexpr CamacReply kNotImplemented{true, false, std::nullopt};

CamacReply done(std::optional<std::uint32_t> data = std::nullopt) {
    return {true, true, data};
}

} // namespace

CamacReply RegisterModule::command(int a, int f, std::uint32_t data) {
    if (a != 0) {
        return kNotImplemented;
    }
    switch (f) {
    case 0:
        return done(value_);
    case 9:
        value_ = 0;
        return done();
    case 16:
        value_ = data & kDataMask;
        return done();
    default:
        return kNotImplemented;
    }
}

std::uint32_t Adc2249::conversion(std::uint32_t event, int channel) {
    // The mask wraps rather than saturates: event 20, channel 5 gives 740 + 415 + 200 = 1355,
    // stored as 331.
    return (event * 37u + static_cast<std::uint32_t>(channel) * 83u + 200u) & kFullScale;
}

void Adc2249::clear() {
    values_.fill(0);
    lam_ = false;
}

void Adc2249::gate(std::uint32_t event) {
    for (int channel = 0; channel < kChannels; ++channel) {
        values_[channel] = conversion(event, channel);
    }
    lam_ = true;
}

CamacReply Adc2249::command(int a, int f, std::uint32_t /*data*/) {
    switch (f) {
    case 0:
    case 2: {
        if (a >= kChannels) {
            return kNotImplemented;
        }
        const std::uint32_t value = values_[a];
        // F2 clears what it reads, after the value is copied for the reply; only channel 11 also
        // drops the LAM.
        if (f == 2) {
            values_[a] = 0;
            if (a == kChannels - 1) {
                lam_ = false;
            }
        }
        return done(value);
    }
    case 8:
        // F24 hides a pending LAM without clearing it, so a later F26 makes Q true again.
        return {true, lam_ && lam_enabled_, std::nullopt};
    case 9:
        clear();
        return done();
    case 10:
        lam_ = false;
        return done();
    case 24:
        lam_enabled_ = false;
        return done();
    case 26:
        lam_enabled_ = true;
        return done();
    default:
        return kNotImplemented;
    }
}

CamacReply ControllerStation::command(int a, int f, std::uint32_t data) {
    switch (f) {
    case 0:
        return done(values_[a]);
    case 16:
        values_[a] = data & kDataMask;
        return done();
    default:
        return kNotImplemented;
    }
}

} // namespace crlink::emu
