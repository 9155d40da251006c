#include "controller.h"

#include <algorithm>

namespace crlink::emu {

namespace {

constexpr int firmware_id_register = 0;
constexpr int acquisition_register = 1;
constexpr std::uint32_t fifo_word_base = 0xF1F00000;

} // namespace

Controller::Controller(ControllerKind kind) : kind_(kind) {
    registers_[firmware_id_register] = is_korven() ? korven_factory_id : taslin_factory_id;
}

bool Controller::load_stack(int address, std::span<const long> commands) {
    if (!is_korven() || address != ReadoutStack::address ||
        commands.size() > ReadoutStack::max_words) {
        return false;
    }
    stack_.load(commands);
    return true;
}

bool Controller::write_register(int address, long value) {
    if (address <= firmware_id_register || address >= registers) {
        return false;
    }
    const long before = registers_[address];
    registers_[address] = value;
    if (is_korven() && address == acquisition_register && !(before & 1) && (value & 1)) {
        run_acquisition();
    }
    return true;
}

std::optional<long> Controller::read_register(int address) const {
    if (address < 0 || address >= registers) {
        return std::nullopt;
    }
    return registers_[address];
}

void Controller::run_acquisition() {
    for (std::uint32_t event = 0; event < events_per_run; ++event) {
        if (!stack_.run_event(crate_, event, acquired_)) {
            break;
        }
    }
}

std::optional<std::size_t> Controller::fifo_read(unsigned char* out, std::size_t length) {
    if (fifo_left_ == 0) {
        return std::nullopt;
    }
    const std::size_t count = std::min(length, fifo_left_);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = fifo_bytes - fifo_left_;
        const std::uint32_t word = fifo_word_base + static_cast<std::uint32_t>(offset / 4);
        out[i] = static_cast<unsigned char>(word >> (8 * (offset % 4)));
        --fifo_left_;
    }
    return count;
}

void Controller::reset() {
    if (const auto id = flash_.image_id()) {
        registers_[firmware_id_register] = *id;
    }
    flash_.restart();
}

} // namespace crlink::emu
