// SPDX-License-Identifier: MIT
// The modules of the emulated KORVEN crate.  Each answers a CAMAC command
// addressed to its station; A is 0..15 and F is 0..31 by the time it gets here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace crlink::emu {

struct CamacReply {
    bool x = false;
    bool q = false;
    std::optional<std::uint32_t> data; // set by read functions (F0..F7)
};

class Module {
  public:
    virtual ~Module() = default;
    virtual CamacReply command(int a, int f, std::uint32_t data) = 0;
    // Dataway Z and C.
    virtual void clear() {}
    // An event gate from the controller's readout.
    virtual void gate(std::uint32_t /*event*/) {}
};

// Station 1: a 24-bit register.  F16 A0 writes, F0 A0 reads, F9 A0 clears.
class RegisterModule : public Module {
  public:
    CamacReply command(int a, int f, std::uint32_t data) override;
    void clear() override { value_ = 0; }

  private:
    std::uint32_t value_ = 0;
};

// Station 3: a 12-channel ADC in the manner of a 2249.  Each gate converts
// all channels and sets the LAM.
class Adc2249 : public Module {
  public:
    static constexpr int kChannels = 12;
    static constexpr std::uint32_t kFullScale = 0x3FF; // 10-bit conversions

    CamacReply command(int a, int f, std::uint32_t data) override;
    void clear() override;
    void gate(std::uint32_t event) override;

    // The conversion of `channel` at event `event`.
    static std::uint32_t conversion(std::uint32_t event, int channel);

  private:
    std::array<std::uint32_t, kChannels> values_{};
    bool lam_ = false;
    bool lam_enabled_ = false;
};

// One of stations 24..31, where the controller answers on its own dataway:
// sixteen 24-bit values, subaddresses 0..15, one set per station (not the
// controller registers 0..15 of crlink_register_write).  Dataway Z and C
// leave them alone.
class ControllerStation : public Module {
  public:
    CamacReply command(int a, int f, std::uint32_t data) override;

  private:
    std::array<std::uint32_t, 16> values_{};
};

} // namespace crlink::emu
