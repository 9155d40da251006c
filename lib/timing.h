// SPDX-License-Identifier: MIT
// The times of CRLINK_TIMING: the round trip that each library call takes,
// and the KORVEN's continuous trigger, whose events are made when someone
// looks (at each call on the controller) from the time that has passed since
// the start, so that nothing runs between calls and no thread is needed.
#pragma once

#include "camac_crate.h"
#include "config.h"
#include "readout.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace crlink::emu {

using Clock = std::chrono::steady_clock;
using Nanoseconds = std::chrono::nanoseconds;

// One USB round trip per call, kept on a deadline: a call ends one latency
// after the previous call's deadline plus the caller's own time between the
// two, so that what each sleep oversleeps is made up by the next ones
// instead of adding up.
class RoundTrips {
  public:
    // The largest oversleep that later calls make up; a longer stall of the
    // host is not the sleep's slack.
    static constexpr Nanoseconds kMaxCatchUp = std::chrono::milliseconds(1);

    void set_latency(std::chrono::microseconds latency);

    // Waits out one round trip (at once when the latency is 0).
    void take_one() {
        if (latency_.count() != 0) {
            wait_out();
        }
    }

  private:
    void wait_out();

    std::chrono::microseconds latency_{0};
    std::optional<Clock::time_point> deadline_; // of the latest round trip
    Clock::time_point woke_;                    // when the latest round trip ended
};

// The readout of a KORVEN: what an event runs and where it goes.
struct Readout {
    Crate& crate;
    const ReadoutStack& stack;
    AcquisitionBuffer& buffer;
};

// A continuous acquisition, from a start to its stop.  Triggers are numbered
// from 0; the number is the event's in its header.  Trigger::Rate: trigger k
// comes (k+1)/rate seconds after the start; it runs an event when the stack
// has finished the one before and the buffer has room for it, and is lost
// otherwise.  Trigger::Max: an event runs as soon as the stack has finished
// the one before and the buffer has room, so none is lost.  An event keeps
// the stack busy for its commands times the cycle.
class ContinuousRun {
  public:
    void start(Clock::time_point now);
    void stop() { running_ = false; }
    bool running() const { return running_; }

    // Runs the events due by `now`.
    void advance(const Timing& timing, Clock::time_point now, const Readout& readout);

    // A bulk read at `now` took data: a stack waiting for room goes on from then.
    void room_made(Clock::time_point now);

    // Carries the run on under a new timing from `now` (counts kept).
    void rebase(Clock::time_point now);

    // When the next event will be in the buffer, if it is empty and the run
    // goes on; nullopt otherwise.
    std::optional<Clock::time_point> next_event(const Timing& timing, const Readout& readout) const;

    std::uint64_t triggered() const { return next_; } // every trigger: events run and lost
    std::uint64_t lost() const { return lost_; }

  private:
    void advance_rate(const Timing& timing, Nanoseconds elapsed, const Readout& readout);
    void advance_max(Nanoseconds busy, Nanoseconds elapsed, const Readout& readout);
    Nanoseconds event_time(const Timing& timing, const Readout& readout) const;
    // The first trigger after `next_` that finds the stack free.
    std::uint64_t first_trigger_when_free(std::uint32_t rate) const;

    bool running_ = false;
    Clock::time_point start_;   // of the run, or of its latest rebase
    std::uint64_t base_ = 0;    // the number of the first trigger after start_
    std::uint64_t next_ = 0;    // the number of the next trigger
    std::uint64_t lost_ = 0;    // triggers that ran no event
    Nanoseconds free_at_{0};    // after start_: the stack has finished its latest event
    bool waiting_room_ = false; // Trigger::Max: the next event waits for room in the buffer
};

// Trigger::Rate's schedule, time since the start: when trigger k (from 0)
// comes, and how many have come by `elapsed`.  Exact in whole nanoseconds.
Nanoseconds trigger_time(std::uint64_t k, std::uint32_t rate);
std::uint64_t triggers_by(Nanoseconds elapsed, std::uint32_t rate);

} // namespace crlink::emu
