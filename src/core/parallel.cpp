#include "parallel.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace lumora {
namespace parallel {

namespace {

// The host's monitor and the thread that installed it. Set and restored
// only by MonitorScope, on that thread, outside any loop. Made on first
// use, so that a scope made while the host loads finds it ready.
struct Installed {
  Monitor* monitor = nullptr;
  std::thread::id owner;
};
Installed& installed() {
  static Installed current;
  return current;
}

// On a worker thread: the stop flag of the loop it works for.
thread_local const std::atomic<bool>* loop_stop = nullptr;

}  // namespace

MonitorScope::MonitorScope(Monitor& m)
    : previous_(installed().monitor), previous_owner_(installed().owner) {
  installed() = {&m, std::this_thread::get_id()};
}

MonitorScope::~MonitorScope() {
  installed() = {previous_, previous_owner_};
}

Monitor* monitor() {
  const Installed& i = installed();
  return i.monitor && std::this_thread::get_id() == i.owner ? i.monitor : nullptr;
}

std::chrono::steady_clock::time_point& lastPoll() {
  thread_local std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  return last;
}

const std::atomic<bool>* stopFlag() {
  return loop_stop;
}

std::chrono::milliseconds pollPeriod() {
  const Monitor* m = monitor();
  return m ? m->pollPeriod() : std::chrono::milliseconds(100);
}

void checkInterrupt() {
  if (loop_stop) {
    if (loop_stop->load(std::memory_order_relaxed)) throw Interrupted();
    return;
  }
  if (Monitor* m = monitor())
    if (m->interrupted()) throw Interrupted();
}

Progress::Progress(std::size_t total) : total_(total), last_(std::chrono::steady_clock::now()) {
  if (total_ > 0 && !loop_stop)
    if (Monitor* m = monitor()) display_ = m->progress(total_);
}

void Progress::set(std::size_t done) {
  done_ = done;
  if (!display_) return;
  const auto now = std::chrono::steady_clock::now();
  if (done_ < total_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  display_->update(done_, total_);
}

namespace detail {

void runLoop(std::size_t n, std::size_t workers, void (*item)(void*, std::size_t), void* ctx) {
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> next{0}, done{0};
  std::mutex m;
  std::condition_variable finished;
  std::size_t running = workers;
  // The error of the lowest failing item. Items start in ascending order
  // and every started item runs to its end, so that is the error a loop in
  // order would raise first, whatever the thread count.
  std::exception_ptr error;
  std::size_t error_at = n;
  auto work = [&] {
    loop_stop = &stop;
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) break;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) break;
      try {
        item(ctx, i);
      } catch (const Interrupted&) {
        // The loop was stopped (by an error of another item or by the
        // user), which that cause reports; not an error of this item.
        stop.store(true, std::memory_order_relaxed);
      } catch (...) {
        std::lock_guard<std::mutex> lock(m);
        if (i < error_at) {
          error_at = i;
          error = std::current_exception();
        }
        stop.store(true, std::memory_order_relaxed);
      }
      done.fetch_add(1, std::memory_order_relaxed);
    }
    loop_stop = nullptr;
    std::lock_guard<std::mutex> lock(m);
    if (--running == 0) finished.notify_one();
  };
  std::vector<std::thread> pool;
  pool.reserve(workers);
  try {
    for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
  } catch (...) {
    // No thread could be started: the started ones finish the items.
    std::lock_guard<std::mutex> lock(m);
    running -= workers - pool.size();
    if (pool.empty()) {
      for (auto& t : pool) t.join();
      throw;
    }
  }
  Progress progress(n);
  bool interrupted = false;
  const auto period = std::max(pollPeriod(), std::chrono::milliseconds(1));
  // The monitor is asked here, on the calling thread; the workers see only
  // the stop flag, which stays set until they have all returned.
  auto ask = [&] {
    lastPoll() = std::chrono::steady_clock::now();
    try {
      interrupted = monitor() && monitor()->interrupted();
    } catch (...) {
      interrupted = true;
    }
    if (interrupted) stop.store(true, std::memory_order_relaxed);
  };
  {
    std::unique_lock<std::mutex> lock(m);
    // The first wait is shortened by the time since the last question, so
    // that loops shorter than the period still ask about every period.
    auto wait = period - std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - lastPoll());
    while (!finished.wait_for(lock, std::max(wait, std::chrono::milliseconds(0)),
                              [&] { return running == 0; })) {
      lock.unlock();
      if (!interrupted) ask();
      progress.set(done.load(std::memory_order_relaxed));
      lock.lock();
      wait = period;
    }
  }
  for (auto& t : pool) t.join();
  if (interrupted) throw Interrupted();
  if (error) std::rethrow_exception(error);
  progress.set(n);
}

}  // namespace detail

}  // namespace parallel
}  // namespace lumora
