// SPDX-License-Identifier: MIT
// The KORVEN acquisition engine: a readout stack run on the controller,
// its events drained by a thread of their own with bulk reads, split by the
// event layout and handed to the consumer through a ring buffer.  Every
// controller call goes through libcrlink.h (so the front layer traces and
// replays it) with the caller's library lock held around it alone.  Free of
// Python: the Python module's Acquisition is one user of it.
//
// The run, all in the drain thread:
//   1. register 0 read once (the firmware ID);
//   2. the stack loaded, the set-up's calls, the start's calls;
//   3. once: the stop's register writes at once, then bulk reads until one
//      returns 0 or after 101 (korven_daq_2249's drain);
//      otherwise: bulk reads until stopped, then the stop's register writes
//      and a bounded drain of what is left;
//   4. the stop's CAMAC commands (such as the LAM disabled again), then the
//      controller's counts of events lost and run, where it has them.
// A failed call ends the run with a Failure naming it; after a failure in
// step 3 the stop's calls are still made (their own failures ignored), so
// that the controller is not left running.
#pragma once

#include "ring.h"
#include "splitter.h"

#include <libcrlink.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace crlink::acquire {

// One call of a set-up, start or stop list.  A CAMAC command goes through
// CAMAC_write for F16 to F23 (with D) and through CAMAC_read otherwise.
struct Command {
    enum class Kind { Camac, Register };
    Kind kind = Kind::Camac;
    int n = 0, a = 0, f = 0;
    long d = 0;      // CAMAC data word (F16 to F23)
    int address = 0; // register write
    long value = 0;

    static Command camac(int n, int a, int f, long d = 0) {
        return {Kind::Camac, n, a, f, d, 0, 0};
    }
    static Command reg(int address, long value) {
        return {Kind::Register, 0, 0, 0, 0, address, value};
    }
};

struct Readout {
    std::vector<long> stack; // the words after the count word
    std::vector<Command> setup, start, stop;
    Layout layout;
};

enum class WhenFull { Wait, Drop };

struct Options {
    bool once = false;
    std::size_t ring_bytes = std::size_t{64} << 20;
    WhenFull when_full = WhenFull::Wait;
    int read_size = 8192; // the length of each bulk read, bytes
    int timeout = 100;    // each bulk read's time-out, ms
    // The controller registers that count the events lost and run, read at
    // the end of the run; none where the controller does not tell.
    std::optional<int> lost_register, ran_register;
    // A replay of a recorded continuous run: the recording's run made this
    // many bulk reads before its stop, and the replayed run stops after as
    // many.  recorded_stop: the recording holds the stop's calls; without
    // them the run ends there as a stop would, but makes no stop call.
    std::optional<std::uint64_t> recorded_reads;
    bool recorded_stop = true;
};

// The caller's library lock: lock(context) and unlock(context) around each
// library call.  Called from the drain thread.  handle(context), if given,
// is asked with the lock held for the controller's handle before each call:
// null once its owner has closed it, and the run then ends with a failure
// instead of a call on a closed handle.
struct LibraryLock {
    void (*lock)(void*) = nullptr;
    void (*unlock)(void*) = nullptr;
    void* context = nullptr;
    usb_dev_handle* (*handle)(void*) = nullptr;
};

struct Failure {
    std::string function; // the libcrlink.h function
    long result = 0;      // what it returned
    std::string call;     // the call, as "CAMAC_write(25, 1, 16, 0)"
};

struct Counts {
    std::uint64_t delivered = 0; // events kept in the ring (words for the raw layout)
    std::uint64_t dropped = 0;   // events the ring had no room for (when_full drop, or at the end)
    std::optional<std::uint64_t> lost, ran; // the controller's, at the end of the run
    std::uint64_t bytes = 0;                // bytes the bulk reads delivered
    std::uint64_t reads = 0;                // bulk reads made
    std::uint64_t pending = 0;              // events in the ring, not yet taken
    double seconds = 0;                     // since the start (to the end once ended)
    bool recording_ended = false;           // a replay ran out of recorded reads
};

enum class Phase { Starting, Running, Stopping, Ended };

class Acquisition {
  public:
    // Starts the drain thread, which starts the run; wait_started() tells
    // how the start went.  `udev` must stay open until the run has ended.
    Acquisition(usb_dev_handle* udev, Readout readout, Options options, LibraryLock lock);
    // Stops the run and joins the thread (in a forked child, leaves both alone).
    ~Acquisition();
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    // Waits until the set-up and start are done (true) or the run has ended
    // before (false: failure() says why).
    bool wait_started();

    // Asks for the stop; returns at once.  Safe from any thread.  The
    // drain thread makes the stop's calls.
    void stop() noexcept;
    // Gives up the events not yet taken: the end's drain then waits for no
    // consumer, and what does not fit the ring is dropped (counted).
    void abandon() noexcept;

    // Waits up to `timeout` for the end of the run; true once it has ended.
    bool wait_ended(std::chrono::milliseconds timeout);

    // Waits up to `timeout` for events and moves up to `max_events` of them
    // (at most `max_words` words, but at least one event) to `out`.  Returns
    // false if there were none: check ended() and failure().
    bool take(EventBlock& out, std::size_t max_events, std::size_t max_words,
              std::chrono::milliseconds timeout);

    Phase phase() const;
    bool ended() const { return phase() == Phase::Ended; }
    // Ended and every event taken.
    bool exhausted() const;
    std::optional<Failure> failure() const;
    std::optional<long> firmware_id() const;
    Counts counts() const;

    // Bytes a read is given: at least 20000/8192 times the read's length,
    // korven_daq_2249's margin, so that a library counting 16-bit words
    // cannot overrun it.
    static std::size_t read_buffer_bytes(int read_size);
    // The bound on the reads of the drain after a stop.
    static constexpr int kStopDrainReads = 4096;
    // The once mode's drain, korven_daq_2249's: at most this many positive reads.
    static constexpr int kOnceReads = 101;

  private:
    void run();
    bool start_run();
    void drain_until_stopped();
    void drain_once();
    void drain_after_stop();
    void finish();
    // One bulk read into the read buffer, its events into the ring; the
    // read's result, or nullopt after a failure.
    std::optional<int> read_once();
    // Splits the bytes and puts the events into the ring, with the lock held.
    void deliver(std::span<const unsigned char> bytes);
    // One event into the ring: waits for room (when_full wait), or drops it.
    void put(std::unique_lock<std::mutex>& guard, std::span<const std::uint32_t> event);
    bool call(const Command& command);
    bool check(const char* function, long result, const std::string& call);
    template <class Call> auto locked(Call&& call);
    void set_phase(Phase phase);
    std::size_t wake_words() const;
    bool stop_requested() const { return stop_.load(std::memory_order_acquire); }
    // Sleeps until `deadline` or a stop, whichever comes first.
    void idle_until(std::chrono::steady_clock::time_point deadline);

    usb_dev_handle* udev_;
    Readout readout_;
    Options options_;
    LibraryLock lock_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> abandoned_{false};

    std::mutex take_mutex_;    // one take() at a time: it copies out of the ring unlocked
    mutable std::mutex mutex_; // guards everything below, the ring and the counts
    std::condition_variable changed_;
    Phase phase_ = Phase::Starting;
    std::optional<Failure> failure_;
    bool start_ok_ = false; // the set-up and start were made
    std::optional<long> firmware_id_;
    EventRing ring_;
    bool consumer_waiting_ = false; // in take(), for events
    bool drain_waiting_ = false;    // in put(), for room
    // After a stop: since when the drain has waited for room, and whether
    // it gave up (what does not fit is dropped from then on).
    std::optional<std::chrono::steady_clock::time_point> stop_wait_since_;
    bool gave_up_waiting_ = false;
    Counts counts_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point ended_at_;

    // The drain thread's own (the splitter used with the lock held).
    EventSplitter splitter_;
    std::vector<unsigned char> buffer_;
    bool closed_ = false; // a call found the handle closed

    pid_t owner_;        // the process whose thread drains: a forked child's copy leaves it alone
    std::thread thread_; // last: started once everything else is made
};

} // namespace crlink::acquire
