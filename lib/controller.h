// One emulated controller: a KORVEN (CAMAC crate, readout stack, acquisition
// buffer) or a TASLIN (USB FIFO), each with flash and registers 0..15.
// Register 0 holds the running firmware's ID (read only); register 1 of a
// KORVEN controls acquisition.
#pragma once

#include "camac_crate.h"
#include "config.h"
#include "flash.h"
#include "readout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace crlink::emu {

class Controller {
  public:
    static constexpr int registers = 16;
    static constexpr int events_per_run = 1000;
    static constexpr std::size_t fifo_bytes = 3 * 512 + 128;
    static constexpr std::uint32_t korven_factory_id = 0x4B4F0101;
    static constexpr std::uint32_t taslin_factory_id = 0x54410101;

    explicit Controller(ControllerKind kind);

    ControllerKind kind() const { return kind_; }
    bool is_korven() const { return kind_ == ControllerKind::Korven; }

    // The CAMAC crate; only a KORVEN has one.
    Crate& crate() { return crate_; }

    // Called at each open: flash programming starts again at block 0.
    void opened() { flash_.restart(); }

    // KORVEN: loads the readout stack (the words after the count word).
    bool load_stack(int address, std::span<const long> commands);

    // Register 0 is read only.  On a KORVEN, setting bit 0 of register 1
    // runs events_per_run events of the readout stack into the buffer.
    bool write_register(int address, long value);
    std::optional<long> read_register(int address) const;

    // KORVEN: moves up to `length` bytes of acquired data to `out`.
    std::size_t bulk_read(unsigned char* out, std::size_t length) {
        return acquired_.take(out, length);
    }

    // TASLIN: moves up to `length` bytes of FIFO data to `out`; nullopt once
    // the FIFO is empty.
    std::optional<std::size_t> fifo_read(unsigned char* out, std::size_t length);

    bool program_flash_block(const unsigned char* block) { return flash_.program_next(block); }

    // Boots the programmed image: register 0 then holds its CRC-32.
    void reset();

  private:
    void run_acquisition();

    ControllerKind kind_;
    std::array<long, registers> registers_{};
    Crate crate_;
    ReadoutStack stack_;
    AcquisitionBuffer acquired_;
    Flash flash_;
    std::size_t fifo_left_ = fifo_bytes;
};

} // namespace crlink::emu
