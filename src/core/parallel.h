// The worker pool of the package and what the host supplies to long
// computations.
//
// The loops run on std::thread. Interrupt checks and progress display come
// from a Monitor that the host program installs (the R glue installs one
// that asks R); without one, loops run unobserved. Only the thread that
// installed the monitor ever calls it, so worker threads never reach the
// host.
#ifndef LUMORA_PARALLEL_H
#define LUMORA_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace lumora {
namespace parallel {

// Thrown when a computation stops at the user's request.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("C++ call interrupted by the user.") {}
};

// Shows how far a computation of `total` items has come.
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  virtual void update(std::size_t done, std::size_t total) = 0;
};

// What the host supplies: whether the user asked to stop, and a progress
// display for a computation of `total` items (null for none).
class Monitor {
 public:
  virtual ~Monitor() = default;
  virtual bool interrupted() = 0;
  virtual std::unique_ptr<ProgressDisplay> progress(std::size_t total) = 0;
  // How often long computations ask interrupted(): a poll closer to the
  // last question than this only reads the clock.
  virtual std::chrono::milliseconds pollPeriod() const { return std::chrono::milliseconds(100); }
};

// Makes `m` the monitor of the computations started on the calling thread
// for the life of the scope (the previous one is restored after).
class MonitorScope {
 public:
  explicit MonitorScope(Monitor& m);
  ~MonitorScope();
  MonitorScope(const MonitorScope&) = delete;
  MonitorScope& operator=(const MonitorScope&) = delete;

 private:
  Monitor* previous_;
  std::thread::id previous_owner_;
};

// The monitor when called on the thread that installed it; null elsewhere.
Monitor* monitor();

// The stop flag of the loop whose worker calls it (null off the workers).
const std::atomic<bool>* stopFlag();

// Throws Interrupted when the user asked to stop: on the monitor's thread
// by asking the monitor, on a worker when its loop was stopped.
void checkInterrupt();

// Worker count of a loop for a requested number: at least 1, at most the
// hardware thread count when that is known. parallelFor applies it; callers
// need it only to size per-worker buffers.
inline std::size_t effectiveThreads(std::uint64_t requested) {
  std::uint64_t n = std::max<std::uint64_t>(requested, 1);
  const unsigned hw = std::thread::hardware_concurrency();
  if (hw > 0) n = std::min<std::uint64_t>(n, hw);
  return static_cast<std::size_t>(n);
}

// Counts the items of one computation on the monitor's progress display,
// when the host shows one; does nothing on worker threads.
class Progress {
 public:
  explicit Progress(std::size_t total);
  void tick() { set(done_ + 1); }
  void set(std::size_t done);

 private:
  std::size_t total_, done_ = 0;
  std::unique_ptr<ProgressDisplay> display_;
  std::chrono::steady_clock::time_point last_;
};

// The monitor's poll period on its thread, 100 ms elsewhere.
std::chrono::milliseconds pollPeriod();

// When this thread last asked its monitor about an interrupt. Pollers and
// the pool's wait share it, so that a run of short loops, each shorter than
// the poll period, still asks about every period.
std::chrono::steady_clock::time_point& lastPoll();

// Polls for an interrupt at most every `period` (the monitor's by
// default), so that a tight loop can call it on every iteration at the
// cost of a clock read (on a worker, of reading its loop's stop flag).
// Given the number of iterations of a long loop, it also counts them on
// the progress display.
class InterruptPoller {
 public:
  InterruptPoller() : InterruptPoller(pollPeriod()) {}
  explicit InterruptPoller(std::chrono::milliseconds period)
      : period_(period), progress_(0) {}
  explicit InterruptPoller(std::size_t total)
      : period_(pollPeriod()), progress_(total) {}
  void operator()() {
    if (const auto* stop = stopFlag()) {
      if (stop->load(std::memory_order_relaxed)) throw Interrupted();
      return;
    }
    progress_.tick();
    const auto now = std::chrono::steady_clock::now();
    auto& last = lastPoll();
    if (now - last < period_) return;
    last = now;
    checkInterrupt();
  }

 private:
  std::chrono::milliseconds period_;
  Progress progress_;
};

namespace detail {
// One loop over n items on `workers` threads: workers take items in
// ascending order from a shared counter and run item(i); the calling thread
// waits, asks the monitor about interrupts about every 100 ms and shows the
// progress. On an interrupt or an error no new item starts; the error of
// the lowest item that failed is rethrown after every worker has stopped.
void runLoop(std::size_t n, std::size_t workers, void (*item)(void*, std::size_t), void* ctx);
}  // namespace detail

// Runs fn(i) for i = 0 .. n - 1 on up to `threads` workers. Each item must
// write only its own output; inputs stay read-only. With one worker, or
// when called from a worker of another loop, the items run in order on the
// calling thread. An exception thrown by an item is rethrown on the calling
// thread; an interrupt stops the loop with Interrupted.
template <typename Fn>
void parallelFor(std::size_t n, std::uint64_t threads, Fn&& fn) {
  if (n == 0) return;
  const std::size_t workers = std::min(effectiveThreads(threads), n);
  if (workers == 1 || stopFlag()) {
    InterruptPoller poll;
    Progress progress(n);
    for (std::size_t i = 0; i < n; ++i) {
      poll();
      fn(i);
      progress.tick();
    }
    return;
  }
  using F = std::remove_reference_t<Fn>;
  detail::runLoop(
      n, workers, [](void* ctx, std::size_t i) { (*static_cast<F*>(ctx))(i); },
      const_cast<void*>(static_cast<const void*>(&fn)));
}

// First of the n items in block b of `blocks` nearly equal blocks (the
// first n % blocks blocks one item longer); block b ends where b + 1 begins.
inline std::size_t blockBegin(std::size_t n, std::size_t blocks, std::size_t b) {
  return n / blocks * b + std::min(b, n % blocks);
}

// How many blocks a pass over n items takes on `workers` threads: a few per
// worker, so that a worker slowed down hands blocks over to the others; one
// on one thread or for fewer than 2^16 items.
inline std::size_t blockCount(std::size_t n, std::size_t workers) {
  return workers > 1 && n >= (std::size_t{1} << 16) ? std::min<std::size_t>(4 * workers, 64) : 1;
}

// fn(0) .. fn(items - 1) on `workers` threads: parallelFor without the
// progress count for one item or one worker, for short steps. On one
// worker it polls for interrupts between items.
template <typename Fn>
void forEachItem(std::size_t items, std::size_t workers, const Fn& fn) {
  if (items == 1) {
    fn(0);
  } else if (workers <= 1) {
    InterruptPoller poll;
    for (std::size_t i = 0; i < items; ++i) {
      poll();
      fn(i);
    }
  } else {
    parallelFor(items, workers, fn);
  }
}

}  // namespace parallel
}  // namespace lumora

#endif
