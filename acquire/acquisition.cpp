// SPDX-License-Identifier: MIT
#include "acquisition.h"

#include <camac_functions.h>

#include <algorithm>
#include <utility>

#include <unistd.h>

namespace crlink::acquire {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kFirmwareRegister = 0;
constexpr int kStackAddress = 2; // the KORVEN's one readout stack
// korven_daq_2249 gives its reads of 8192 bytes a buffer of 20000.
constexpr std::size_t kMarginNumerator = 20000;
constexpr std::size_t kMarginDenominator = 8192;
// After a stop, how long the drain waits for the consumer to make room
// before it drops what does not fit.
constexpr milliseconds kStopWait{2000};
constexpr milliseconds kPoll{50};
// A consumer waiting for events is woken once this many words are in the
// ring (a quarter of a smaller ring), and looks anyway after kBlockWait.
constexpr std::size_t kWakeWords = std::size_t{1} << 18;
constexpr milliseconds kBlockWait{10};

std::string describe(const char* function, std::initializer_list<long> arguments) {
    std::string text = std::string(function) + "(";
    const char* separator = "";
    for (const long argument : arguments) {
        text += separator + std::to_string(argument);
        separator = ", ";
    }
    return text + ")";
}

} // namespace

Acquisition::Acquisition(usb_dev_handle* udev, Readout readout, Options options, LibraryLock lock)
    : udev_(udev), readout_(std::move(readout)), options_(options), lock_(lock),
      ring_(options.ring_bytes), splitter_(readout_.layout),
      buffer_(read_buffer_bytes(options.read_size)), owner_(getpid()), thread_([this] { run(); }) {}

Acquisition::~Acquisition() {
    if (getpid() != owner_) {
        // A forked child's copy: the drain thread and the run are the
        // parent's; nothing here may wait for them.
        thread_.detach();
        return;
    }
    abandon();
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::size_t Acquisition::read_buffer_bytes(int read_size) {
    const auto size = static_cast<std::size_t>(std::max(read_size, 1));
    return (size * kMarginNumerator + kMarginDenominator - 1) / kMarginDenominator;
}

bool Acquisition::wait_started() {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return phase_ != Phase::Starting; });
    return start_ok_;
}

void Acquisition::stop() noexcept {
    stop_.store(true, std::memory_order_release);
    changed_.notify_all();
}

void Acquisition::abandon() noexcept {
    abandoned_.store(true, std::memory_order_release);
    changed_.notify_all();
}

bool Acquisition::wait_ended(milliseconds timeout) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, timeout, [this] { return phase_ == Phase::Ended; });
}

bool Acquisition::take(EventBlock& out, std::size_t max_events, std::size_t max_words,
                       milliseconds timeout) {
    // The drain wakes a waiting consumer only for a good part of a block
    // (or the end), so that a fast run is taken in large blocks, not one
    // read at a time; what is less waits at most kBlockWait.
    const auto deadline = steady_clock::now() + timeout;
    const std::scoped_lock consumer(take_mutex_);
    std::unique_lock guard(mutex_);
    while (phase_ != Phase::Ended && ring_.used_words() < wake_words() &&
           steady_clock::now() < deadline) {
        if (ring_.events() > 0 && steady_clock::now() + kBlockWait > deadline) {
            break;
        }
        consumer_waiting_ = true;
        changed_.wait_until(guard, std::min(deadline, steady_clock::now() + kBlockWait));
        consumer_waiting_ = false;
        if (ring_.events() > 0) {
            break;
        }
    }
    const EventRing::Span span = ring_.choose(max_events, max_words);
    if (span.events == 0) {
        return false;
    }
    guard.unlock();
    ring_.copy_out(span, out); // the drain's put() writes elsewhere meanwhile
    guard.lock();
    ring_.release(span);
    const bool wake = drain_waiting_;
    guard.unlock();
    if (wake) {
        changed_.notify_all();
    }
    return true;
}

std::size_t Acquisition::wake_words() const {
    return std::min(ring_.capacity_words() / 4, kWakeWords);
}

Phase Acquisition::phase() const {
    const std::scoped_lock guard(mutex_);
    return phase_;
}

bool Acquisition::exhausted() const {
    const std::scoped_lock guard(mutex_);
    return phase_ == Phase::Ended && ring_.events() == 0;
}

std::optional<Failure> Acquisition::failure() const {
    const std::scoped_lock guard(mutex_);
    return failure_;
}

std::optional<long> Acquisition::firmware_id() const {
    const std::scoped_lock guard(mutex_);
    return firmware_id_;
}

Counts Acquisition::counts() const {
    const std::scoped_lock guard(mutex_);
    Counts counts = counts_;
    counts.pending = ring_.events();
    const auto end = phase_ == Phase::Ended ? ended_at_ : steady_clock::now();
    counts.seconds = std::chrono::duration<double>(end - started_).count();
    return counts;
}

void Acquisition::set_phase(Phase phase) {
    {
        const std::scoped_lock guard(mutex_);
        phase_ = phase;
        if (phase == Phase::Ended) {
            ended_at_ = steady_clock::now();
        }
    }
    changed_.notify_all();
}

template <class Call> auto Acquisition::locked(Call&& call) {
    struct Held {
        const LibraryLock& lock;
        explicit Held(const LibraryLock& l) : lock(l) { lock.lock(lock.context); }
        ~Held() { lock.unlock(lock.context); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
    } const held(lock_);
    // The handle, asked for under the lock, under which its owner closes it.
    usb_dev_handle* udev = lock_.handle != nullptr ? lock_.handle(lock_.context) : udev_;
    if (udev == nullptr) {
        closed_ = true; // no call on a closed handle: it fails as a call would
        return decltype(call(udev)){-1};
    }
    return call(udev);
}

bool Acquisition::check(const char* function, long result, const std::string& call) {
    if (result >= 0) {
        return true;
    }
    const std::scoped_lock guard(mutex_);
    if (!failure_) {
        failure_ = Failure{function, result,
                           closed_ ? call + ", not made: the controller was closed" : call};
    }
    return false;
}

bool Acquisition::call(const Command& command) {
    if (command.kind == Command::Kind::Register) {
        const int result = locked([&](usb_dev_handle* u) {
            return crlink_register_write(u, command.address, command.value);
        });
        return check("crlink_register_write", result,
                     describe("crlink_register_write", {command.address, command.value}));
    }
    int q = 0;
    int x = 0;
    if (is_write_function(command.f)) {
        const int result = locked([&](usb_dev_handle* u) {
            return CAMAC_write(u, command.n, command.a, command.f, command.d, &q, &x);
        });
        return check("CAMAC_write", result,
                     describe("CAMAC_write", {command.n, command.a, command.f, command.d}));
    }
    long d = 0;
    const short result = locked([&](usb_dev_handle* u) {
        return CAMAC_read(u, command.n, command.a, command.f, &d, &q, &x);
    });
    return check("CAMAC_read", result, describe("CAMAC_read", {command.n, command.a, command.f}));
}

void Acquisition::run() {
    {
        const std::scoped_lock guard(mutex_);
        started_ = steady_clock::now();
    }
    if (!start_run()) {
        set_phase(Phase::Ended);
        return;
    }
    {
        const std::scoped_lock guard(mutex_);
        start_ok_ = true;
    }
    set_phase(Phase::Running);
    if (options_.once) {
        drain_once();
    } else {
        drain_until_stopped();
    }
    finish();
    set_phase(Phase::Ended);
}

bool Acquisition::start_run() {
    long firmware = 0;
    const int read = locked(
        [&](usb_dev_handle* u) { return CAMAC_register_read(u, kFirmwareRegister, &firmware); });
    if (!check("CAMAC_register_read", read, describe("CAMAC_register_read", {kFirmwareRegister}))) {
        return false;
    }
    {
        const std::scoped_lock guard(mutex_);
        firmware_id_ = firmware;
    }
    std::vector<long> stack;
    stack.reserve(readout_.stack.size() + 1);
    stack.push_back(static_cast<long>(readout_.stack.size()));
    stack.insert(stack.end(), readout_.stack.begin(), readout_.stack.end());
    const int loaded = locked(
        [&](usb_dev_handle* u) { return crlink_stack_write(u, kStackAddress, stack.data()); });
    if (!check("crlink_stack_write", loaded,
               describe("crlink_stack_write", {kStackAddress, stack[0]}))) {
        return false;
    }
    for (const auto* list : {&readout_.setup, &readout_.start}) {
        for (const Command& command : *list) {
            if (!call(command)) {
                return false;
            }
        }
    }
    return true;
}

void Acquisition::drain_once() {
    for (const Command& command : readout_.stop) {
        if (command.kind == Command::Kind::Register && !call(command)) {
            return;
        }
    }
    for (int positive = 0; positive < kOnceReads;) {
        const std::optional<int> got = read_once();
        if (!got || *got == 0) {
            return;
        }
        ++positive;
    }
}

void Acquisition::drain_until_stopped() {
    // A replay follows its recording: the recorded run's reads, then its stop.
    const auto more = [this] {
        return options_.recorded_reads ? counts().reads < *options_.recorded_reads
                                       : !stop_requested();
    };
    while (more()) {
        const auto deadline = steady_clock::now() + milliseconds(std::max(options_.timeout, 0));
        const std::optional<int> got = read_once();
        if (!got) {
            return;
        }
        if (*got == 0) {
            idle_until(deadline); // an idle run: about one read a time-out
        }
    }
    if (options_.recorded_reads && !options_.recorded_stop) {
        const std::scoped_lock guard(mutex_);
        counts_.recording_ended = true;
        return;
    }
    for (const Command& command : readout_.stop) {
        if (command.kind == Command::Kind::Register && !call(command)) {
            return;
        }
    }
    drain_after_stop();
}

void Acquisition::drain_after_stop() {
    for (int reads = 0; reads < kStopDrainReads; ++reads) {
        const std::optional<int> got = read_once();
        if (!got || *got == 0) {
            return;
        }
    }
}

void Acquisition::finish() {
    const bool failed = failure().has_value();
    if (counts().recording_ended) {
        return;
    }
    if (failed) {
        // The controller is not left running: the stop's register writes,
        // whatever they answer (the failure already says what went wrong).
        for (const Command& command : readout_.stop) {
            if (command.kind == Command::Kind::Register) {
                call(command);
            }
        }
    }
    for (const Command& command : readout_.stop) {
        if (command.kind == Command::Kind::Camac) {
            call(command);
        }
    }
    if (failed || !options_.lost_register || !options_.ran_register) {
        return;
    }
    long lost = 0;
    long ran = 0;
    const int lost_read = locked(
        [&](usb_dev_handle* u) { return CAMAC_register_read(u, *options_.lost_register, &lost); });
    const int ran_read = locked(
        [&](usb_dev_handle* u) { return CAMAC_register_read(u, *options_.ran_register, &ran); });
    if (check("CAMAC_register_read", lost_read,
              describe("CAMAC_register_read", {*options_.lost_register})) &&
        check("CAMAC_register_read", ran_read,
              describe("CAMAC_register_read", {*options_.ran_register}))) {
        const std::scoped_lock guard(mutex_);
        counts_.lost = static_cast<std::uint64_t>(lost);
        counts_.ran = static_cast<std::uint64_t>(ran);
    }
}

void Acquisition::idle_until(steady_clock::time_point deadline) {
    std::unique_lock guard(mutex_);
    changed_.wait_until(guard, deadline, [this] { return stop_requested(); });
}

std::optional<int> Acquisition::read_once() {
    const int length = options_.read_size;
    const int result = locked([&](usb_dev_handle* u) {
        return crlink_bulk_read(u, buffer_.data(), length, options_.timeout);
    });
    {
        const std::scoped_lock guard(mutex_);
        ++counts_.reads;
    }
    if (!check("crlink_bulk_read", result,
               describe("crlink_bulk_read", {length, options_.timeout}))) {
        return std::nullopt;
    }
    if (result > 0) {
        const auto got = std::min(static_cast<std::size_t>(result), buffer_.size());
        deliver(std::span(buffer_.data(), got));
    }
    return result;
}

void Acquisition::deliver(std::span<const unsigned char> bytes) {
    std::unique_lock guard(mutex_);
    counts_.bytes += bytes.size();
    splitter_.feed(bytes, [&](std::span<const std::uint32_t> event) { put(guard, event); });
    const bool wake = consumer_waiting_ && ring_.used_words() >= wake_words();
    guard.unlock();
    if (wake) {
        changed_.notify_all();
    }
}

void Acquisition::put(std::unique_lock<std::mutex>& guard, std::span<const std::uint32_t> event) {
    const std::uint64_t weight = readout_.layout.kind == LayoutKind::Raw ? event.size() : 1;
    std::size_t seen_events = ring_.events();
    while (!ring_.fits(event.size()) && options_.when_full == WhenFull::Wait &&
           !abandoned_.load(std::memory_order_acquire) && !gave_up_waiting_ &&
           EventRing::cost(event.size()) <= ring_.capacity_words()) {
        if (stop_requested()) {
            // Stopping: the consumer may have gone.  The drain waits for room
            // while the consumer takes, and gives up (for the rest of the
            // run) after kStopWait in which it took nothing.
            const auto now = steady_clock::now();
            if (!stop_wait_since_ || ring_.events() != seen_events) {
                stop_wait_since_ = now;
                seen_events = ring_.events();
            } else if (now - *stop_wait_since_ > kStopWait) {
                gave_up_waiting_ = true;
                break;
            }
        }
        drain_waiting_ = true;
        if (consumer_waiting_) {
            changed_.notify_all();
        }
        changed_.wait_for(guard, kPoll);
        drain_waiting_ = false;
    }
    if (ring_.put(event)) {
        counts_.delivered += weight;
    } else {
        counts_.dropped += weight;
    }
}

} // namespace crlink::acquire
