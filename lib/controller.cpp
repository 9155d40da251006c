// SPDX-License-Identifier: MIT
#include "controller.h"

#include <algorithm>

namespace crlink::emu {

namespace {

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

bool Controller::load_stack(int address, std::span<const long> commands) {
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
    const long before = registers_[address];
    registers_[address] = value;
    if (camac_ && address == kAcquisitionRegister && !(before & 1) && (value & 1)) {
        run_acquisition();
    }
    return true;
}

std::optional<long> Controller::read_register(int address) const {
    if (address < 0 || address >= kRegisters) {
        return std::nullopt;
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
    if (const auto id = flash_.image_id()) {
        registers_[kFirmwareIdRegister] = *id;
    }
    flash_.restart();
}

} // namespace crlink::emu
