// SPDX-License-Identifier: MIT
// One emulated controller: a KORVEN (CAMAC crate, readout stack, acquisition
// buffer) or a TASLIN (USB FIFO), each with flash and registers 0..15.
// Register 0 holds the running firmware's ID (read only); register 1 of a
// controller with a crate controls acquisition; under a continuous trigger
// registers 14 and 15 count the events lost and run (read only).
#pragma once

#include "camac_crate.h"
#include "config.h"
#include "flash.h"
#include "readout.h"
#include "timing.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace crlink::emu {

// What a kind of controller offers, from its row (controller_kinds.h); every
// other part of the emulation asks this rather than the kind.
struct KindTraits {
    std::uint32_t factory_id; // register 0 until an image is booted
    bool camac;               // a CAMAC crate, readout stack, bulk reads, CAMAC_register_read
    bool vme;                 // a USB FIFO, VME_register_read
};

constexpr KindTraits traits_of(const ControllerKind& kind) {
    return {.factory_id = kind.factory_id,
            .camac = kind.bus == CrateBus::Camac,
            .vme = kind.bus == CrateBus::Vme};
}

// An upgrade of every kind fits the emulated flash.
static_assert(std::ranges::all_of(kControllerKinds,
                                  [](const ControllerKind* kind) {
                                      return static_cast<std::size_t>(kind->flash_blocks) <=
                                             Flash::kBlocks;
                                  }),
              "a kind's flash blocks must fit the emulated flash (Flash::kBlocks)");

// The CAMAC side of a KORVEN: the crate, the readout stack that every event
// runs, and the acquired data that bulk reads empty.
struct CamacSide {
    Crate crate;
    ReadoutStack stack;
    AcquisitionBuffer acquired;
    ContinuousRun run; // under a continuous trigger

    Readout readout() { return {crate, stack, acquired}; }
};

// The USB FIFO of a TASLIN: 32-bit little-endian words counting up from
// 0xF1F00000, never refilled.
class UsbFifo {
  public:
    static constexpr std::size_t kBytes = 3 * 512 + 128;

    // Moves up to `length` bytes to `out`; nullopt once the FIFO is empty.
    std::optional<std::size_t> read(unsigned char* out, std::size_t length);

  private:
    std::size_t left_ = kBytes;
};

class Controller {
  public:
    static constexpr int kRegisters = 16;
    static constexpr int kEventsPerRun = 1000;
    static constexpr int kLostRegister = 14;      // under a continuous trigger
    static constexpr int kTriggeredRegister = 15; // under a continuous trigger

    explicit Controller(const ControllerKind& kind);

    const KindTraits& traits() const { return traits_; }

    // The CAMAC side; null on a controller without a crate.
    CamacSide* camac() { return camac_ ? &*camac_ : nullptr; }

    // The USB FIFO; null on a controller without one.
    UsbFifo* fifo() { return fifo_ ? &*fifo_ : nullptr; }

    // Called at each open: flash programming starts again at block 0.  The
    // flash's memory is taken here, so that a controller attached but never
    // opened costs none; throws std::bad_alloc when it cannot be had.
    void opened() {
        flash_.reserve();
        flash_.restart();
    }

    // CRLINK_TIMING as the latest discovery read it.  A run in progress
    // goes on under a new trigger from now, its counts kept; without a
    // trigger it ends.
    void set_timing(const Timing& timing);

    // Runs the events of a continuous trigger that are due by now.  Every
    // call on the controller does this first.
    void catch_up() {
        if (continuous()) {
            advance_run();
        }
    }

    // Moves up to `length` bytes of acquired data to `out`; returns how many.
    // Under a continuous trigger a read that finds the buffer empty waits
    // for an event, at most `timeout` (none if 0 or less).
    std::size_t read_acquired(unsigned char* out, std::size_t length, int timeout);

    // Loads the readout stack (the words after the count word); false on a
    // controller without a crate or at another address.
    bool load_stack(int address, std::span<const long> commands);

    // Register 0 is read only.  With a crate, setting bit 0 of register 1
    // runs kEventsPerRun events of the readout stack into the buffer, or
    // under a continuous trigger starts a run, which clearing it stops.
    bool write_register(int address, long value);
    std::optional<long> read_register(int address) const;

    bool program_flash_block(const unsigned char* block) { return flash_.program_next(block); }

    // Boots the programmed image: register 0 then holds its CRC-32.
    void reset();

  private:
    void run_acquisition();
    void advance_run();
    bool continuous() const { return camac_ && timing_.trigger != Timing::Trigger::Off; }

    KindTraits traits_;
    Timing timing_;
    std::array<long, kRegisters> registers_{};
    std::optional<CamacSide> camac_;
    std::optional<UsbFifo> fifo_;
    Flash flash_;
};

} // namespace crlink::emu
