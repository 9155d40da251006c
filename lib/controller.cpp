// SPDX-License-Identifier: MIT
#include "controller.h"

#include <algorithm>
#include <thread>

namespace crlink::emu {

namespace {

// Models one controller as a set of registers plus the CAMAC or FIFO side that its traits call
// for. Setting the acquisition bit runs the loaded stack to its end within the register write, so
// the stack must be loaded beforehand.
constexpr int kFirmwareIdRegister = 0;
constexpr int kAcquisitionRegister = 1;
constexpr std::uint32_t kFifoWordBase = 0xF1F00000;

} // namespace

std::optional<std::size_t> UsbFifo::read(unsigned char* out, std::size_t length) {
    if (left_ == 0) {
        return std::nullopt;
    }
    const std::size_t count = std::min(length, left_);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = kBytes - left_;
        const std::uint32_t word = kFifoWordBase + static_cast<std::uint32_t>(offset / 4);
        // Works byte by byte, so a read may start inside a word: offset 6 lies in word 0xF1F00001,
        // and shifting by 16 gives 0xF0.
        out[i] = static_cast<unsigned char>(word >> (8 * (offset % 4)));
        --left_;
    }
    return count;
}

Controller::Controller(const ControllerKind& kind) : traits_(traits_of(kind)) {
    registers_[kFirmwareIdRegister] = traits_.factory_id;
    if (traits_.camac) {
        camac_.emplace();
    }
    if (traits_.vme) {
        fifo_.emplace();
    }
}

void Controller::set_timing(const Timing& timing) {
    if (timing == timing_) {
        return;
    }
    catch_up();
    timing_ = timing;
    if (camac_ && camac_->run.running()) {
        if (continuous()) {
            camac_->run.rebase(Clock::now());
        } else {
            camac_->run.stop();
        }
    }
}

void Controller::advance_run() {
    camac_->run.advance(timing_, Clock::now(), camac_->readout());
}

std::size_t Controller::read_acquired(unsigned char* out, std::size_t length, int timeout) {
    AcquisitionBuffer& buffer = camac_->acquired;
    if (continuous() && length > 0 && buffer.size() == 0 && timeout > 0) {
        const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(timeout);
        while (buffer.size() == 0 && Clock::now() < give_up) {
            const auto next = camac_->run.next_event(timing_, camac_->readout());
            std::this_thread::sleep_until(next ? std::min(*next, give_up) : give_up);
            catch_up();
        }
    }
    const std::size_t count = buffer.take(out, length);
    if (count > 0 && continuous()) {
        camac_->run.room_made(Clock::now());
    }
    return count;
}

bool Controller::load_stack(int address, std::span<const long> commands) {
    // A refused load leaves the previous stack in place.
    if (!camac_ || address != ReadoutStack::kAddress || commands.size() > ReadoutStack::kMaxWords) {
        return false;
    }
    camac_->stack.load(commands);
    return true;
}

bool Controller::write_register(int address, long value) {
    if (address <= kFirmwareIdRegister || address >= kRegisters) {
        return false;
    }
    if (continuous() && (address == kLostRegister || address == kTriggeredRegister)) {
        return false;
    }
    const bool started = !(registers_[address] & 1) && (value & 1);
    const bool stopped = (registers_[address] & 1) && !(value & 1);
    registers_[address] = value;
    if (camac_ && address == kAcquisitionRegister) {
        if (!continuous()) {
            if (started) {
                run_acquisition();
            }
        } else if (started) {
            camac_->run.start(Clock::now());
        } else if (stopped) {
            camac_->run.stop();
        }
    }
    return true;
}

std::optional<long> Controller::read_register(int address) const {
    if (address < 0 || address >= kRegisters) {
        return std::nullopt;
    }
    if (continuous() && address == kLostRegister) {
        return static_cast<long>(camac_->run.lost());
    }
    if (continuous() && address == kTriggeredRegister) {
        return static_cast<long>(camac_->run.triggered());
    }
    return registers_[address];
}

void Controller::run_acquisition() {
    for (std::uint32_t event = 0; event < kEventsPerRun; ++event) {
        if (!camac_->stack.run_event(camac_->crate, event, camac_->acquired)) {
            break;
        }
    }
}

void Controller::reset() {
    // Without an image ID register 0 keeps its value, but block programming starts over either
    // way.
    if (const auto id = flash_.image_id()) {
        registers_[kFirmwareIdRegister] = *id;
    }
    flash_.restart();
}

} // namespace crlink::emu
