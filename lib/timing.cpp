// SPDX-License-Identifier: MIT
#include "timing.h"

#include <algorithm>
#include <thread>

namespace crlink::emu {

namespace {

constexpr std::uint64_t kSecond = 1000000000; // nanoseconds

} // namespace

Nanoseconds trigger_time(std::uint64_t k, std::uint32_t rate) {
    // floor((k+1) * 10^9 / rate), without the product that could overflow.
    const std::uint64_t m = k + 1;
    return Nanoseconds(
        static_cast<Nanoseconds::rep>((m / rate) * kSecond + (m % rate) * kSecond / rate));
}

std::uint64_t triggers_by(Nanoseconds elapsed, std::uint32_t rate) {
    // The m >= 1 with floor(m * 10^9 / rate) <= elapsed: m * 10^9 < (elapsed+1) * rate.
    if (elapsed.count() < 0) {
        return 0;
    }
    const auto after = static_cast<std::uint64_t>(elapsed.count()) + 1;
    const std::uint64_t seconds = after / kSecond;
    const std::uint64_t rest = (after % kSecond) * rate;
    return rest == 0 ? seconds * rate - 1 : seconds * rate + (rest - 1) / kSecond;
}

void RoundTrips::set_latency(std::chrono::microseconds latency) {
    if (latency != latency_) {
        latency_ = latency;
        deadline_.reset();
    }
}

void RoundTrips::wait_out() {
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = now + latency_;
    if (deadline_) {
        deadline -= std::clamp<Nanoseconds>(woke_ - *deadline_, Nanoseconds{0}, kMaxCatchUp);
    }
    if (deadline > now) {
        std::this_thread::sleep_until(deadline);
        woke_ = Clock::now();
    } else {
        woke_ = now;
    }
    deadline_ = deadline;
}

void ContinuousRun::start(Clock::time_point now) {
    *this = ContinuousRun{};
    running_ = true;
    start_ = now;
}

void ContinuousRun::rebase(Clock::time_point now) {
    free_at_ = std::max(Nanoseconds{0}, free_at_ - (now - start_));
    start_ = now;
    base_ = next_;
}

Nanoseconds ContinuousRun::event_time(const Timing& timing, const Readout& readout) const {
    return timing.cycle * static_cast<Nanoseconds::rep>(readout.stack.commands());
}

std::uint64_t ContinuousRun::first_trigger_when_free(std::uint32_t rate) const {
    return base_ + triggers_by(free_at_ - Nanoseconds{1}, rate);
}

void ContinuousRun::advance(const Timing& timing, Clock::time_point now, const Readout& readout) {
    if (!running_) {
        return;
    }
    const Nanoseconds elapsed = now - start_;
    if (timing.trigger == Timing::Trigger::Rate) {
        advance_rate(timing, elapsed, readout);
    } else if (timing.trigger == Timing::Trigger::Max) {
        advance_max(event_time(timing, readout), elapsed, readout);
    }
}

void ContinuousRun::advance_rate(const Timing& timing, Nanoseconds elapsed,
                                 const Readout& readout) {
    const std::uint64_t due = base_ + triggers_by(elapsed, timing.rate);
    const Nanoseconds busy = event_time(timing, readout);
    while (next_ < due) {
        const Nanoseconds at = trigger_time(next_ - base_, timing.rate);
        if (at < free_at_) { // the stack is still running the event before
            const std::uint64_t free = std::min(due, first_trigger_when_free(timing.rate));
            lost_ += free - next_;
            next_ = free;
            continue;
        }
        // The buffer only fills between calls: a trigger that finds no room
        // is followed by others that find none.
        if (!readout.stack.run_event(readout.crate, static_cast<std::uint32_t>(next_),
                                     readout.buffer)) {
            lost_ += due - next_;
            next_ = due;
            return;
        }
        free_at_ = at + busy;
        ++next_;
    }
}

void ContinuousRun::advance_max(Nanoseconds busy, Nanoseconds elapsed, const Readout& readout) {
    while (!waiting_room_ && free_at_ <= elapsed) {
        if (!readout.stack.run_event(readout.crate, static_cast<std::uint32_t>(next_),
                                     readout.buffer)) {
            waiting_room_ = true;
            return;
        }
        ++next_;
        free_at_ += busy;
    }
}

void ContinuousRun::room_made(Clock::time_point now) {
    if (waiting_room_) {
        waiting_room_ = false;
        free_at_ = std::max(free_at_, Nanoseconds(now - start_));
    }
}

std::optional<Clock::time_point> ContinuousRun::next_event(const Timing& timing,
                                                           const Readout& readout) const {
    if (!running_ || readout.buffer.size() > 0) {
        return std::nullopt;
    }
    if (timing.trigger == Timing::Trigger::Max) {
        return start_ + free_at_;
    }
    if (timing.trigger != Timing::Trigger::Rate) {
        return std::nullopt;
    }
    std::uint64_t k = next_;
    if (trigger_time(k - base_, timing.rate) < free_at_) {
        k = first_trigger_when_free(timing.rate);
    }
    return start_ + trigger_time(k - base_, timing.rate);
}

} // namespace crlink::emu
