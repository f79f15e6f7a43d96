// The worker pool of the package, behind one small interface.
//
// In the package, parallelFor runs on RcppThread's global pool and the
// interrupt poll asks R. Compiled with LUMORA_STANDALONE (the C++ tests) the
// same calls run on std::thread and the poll does nothing, so the core
// compiles without R.
#ifndef LUMORA_PARALLEL_H
#define LUMORA_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef LUMORA_STANDALONE
#include <RcppThread.h>
#endif

namespace lumora {
namespace parallel {

// Worker count for a requested number: at least 1, at most the hardware
// thread count when that is known.
inline std::size_t effectiveThreads(std::uint64_t requested) {
  std::uint64_t n = std::max<std::uint64_t>(requested, 1);
  const unsigned hw = std::thread::hardware_concurrency();
  if (hw > 0) n = std::min<std::uint64_t>(n, hw);
  return static_cast<std::size_t>(n);
}

// Throws if the user asked to interrupt (Ctrl-C in R). Call it on the calling
// thread only; in the standalone build it does nothing.
inline void checkInterrupt() {
#ifndef LUMORA_STANDALONE
  RcppThread::checkUserInterrupt();
#endif
}

#ifndef LUMORA_STANDALONE
// Whether long computations show a progress bar: the R option
// lumora.progress when it is TRUE or FALSE, R's interactive() otherwise.
// Never on a worker thread, which must not touch R.
inline bool progressWanted() {
  if (std::this_thread::get_id() != RcppThread::mainThreadID) return false;
  const SEXP opt = Rf_GetOption1(Rf_install("lumora.progress"));
  if (Rf_isLogical(opt) && Rf_length(opt) == 1 && LOGICAL(opt)[0] != NA_LOGICAL)
    return LOGICAL(opt)[0] != 0;
  SEXP call = PROTECT(Rf_lang1(Rf_install("interactive")));
  const bool interactive = Rf_asLogical(Rf_eval(call, R_BaseEnv)) == TRUE;
  UNPROTECT(1);
  return interactive;
}

// Seconds a computation runs before its bar appears (option
// lumora.progress.delay, 1 when unset), so that quick calls stay silent.
inline double progressDelay() {
  const SEXP opt = Rf_GetOption1(Rf_install("lumora.progress.delay"));
  if (Rf_length(opt) != 1 || !(Rf_isReal(opt) || Rf_isInteger(opt))) return 1.0;
  const double v = Rf_asReal(opt);
  return std::isnan(v) || v < 0 ? 1.0 : v;
}

// A progress bar on the R console, drawn only once the computation has run
// for `delay` seconds. Items may be counted from any worker thread: the
// counter is RcppThread's, and its output is passed to R on the main thread.
class DelayedBar : public RcppThread::ProgressPrinter {
 public:
  DelayedBar(std::size_t total, double delay) : ProgressPrinter(total, 1), delay_(delay) {}

  // Ends a bar that stopped short (an interrupt or an error) with a newline.
  void close() {
    if (shown_ && !isDone_) RcppThread::Rcout << "\n";
    RcppThread::Rcout << "";  // hands text buffered by the workers to R
  }

 private:
  void printProgress() override {
    if (isDone_) return;
    const double passed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime_).count();
    const bool last = it_ == numIt_;
    if (!shown_ && passed < delay_) return;  // quick calls stay silent, also at the end
    shown_ = true;
    if (last) isDone_ = true;
    const std::size_t width = 40;
    const std::size_t filled = std::min(width, width * it_ / std::max<std::size_t>(numIt_, 1));
    RcppThread::Rcout << "\rComputing: [" + std::string(filled, '=') +
                             std::string(width - filled, ' ') + "] " + progressString();
  }

  double delay_;
  std::atomic_bool shown_{false};
};

// Counts the items of one computation on a DelayedBar when progress is
// wanted, and does nothing otherwise (also when made on a worker thread).
class Progress {
 public:
  explicit Progress(std::size_t total) {
    if (total > 0 && progressWanted()) bar_ = std::make_unique<DelayedBar>(total, progressDelay());
  }
  ~Progress() {
    if (bar_) bar_->close();
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void tick() {
    if (bar_) ++(*bar_);
  }

 private:
  std::unique_ptr<DelayedBar> bar_;
};
#else
// The standalone build shows no progress.
class Progress {
 public:
  explicit Progress(std::size_t) {}
  void tick() {}
};
#endif

// Polls for an interrupt at most every `period`, so that a tight loop can
// call it on every iteration at the cost of a clock read. Given the number
// of iterations of a long loop on R's main thread, it also counts them on a
// progress bar (see Progress).
class InterruptPoller {
 public:
  explicit InterruptPoller(std::chrono::milliseconds period = std::chrono::milliseconds(100))
      : period_(period), last_(std::chrono::steady_clock::now()), progress_(0) {}
  explicit InterruptPoller(std::size_t total)
      : period_(100), last_(std::chrono::steady_clock::now()), progress_(total) {}
  void operator()() {
    progress_.tick();
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < period_) return;
    last_ = now;
    checkInterrupt();
  }

 private:
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point last_;
  Progress progress_;
};

#ifndef LUMORA_STANDALONE
// Signals an interrupt noticed while the pool ran, with RcppThread's message.
[[noreturn]] inline void raiseInterrupt() {
  throw RcppThread::UserInterruptException();
}
#endif

// Runs fn(i) for i = 0 .. n - 1 on `threads` workers (already an effective
// count). Each item must write only its own output; inputs stay read-only.
// With one worker the items run in order on the calling thread. An
// exception thrown by an item is rethrown on the calling thread after the
// loop; an interrupt stops the loop with "C++ call interrupted by the user.".
template <typename Fn>
void parallelFor(std::size_t n, std::size_t threads, Fn&& fn) {
  if (n == 0) return;
  threads = std::max<std::size_t>(1, std::min(threads, n));
  if (threads == 1) {
    InterruptPoller poll;
    Progress progress(n);
    for (std::size_t i = 0; i < n; ++i) {
      poll();
      fn(i);
      progress.tick();
    }
    return;
  }
#ifdef LUMORA_STANDALONE
  std::vector<std::exception_ptr> errors(threads);
  std::vector<std::thread> workers;
  workers.reserve(threads);
  const std::size_t chunk = n / threads, rest = n % threads;
  std::size_t begin = 0;
  for (std::size_t t = 0; t < threads; ++t) {
    const std::size_t end = begin + chunk + (t < rest ? 1 : 0);
    workers.emplace_back([&, t, begin, end] {
      try {
        for (std::size_t i = begin; i < end; ++i) fn(i);
      } catch (...) {
        errors[t] = std::current_exception();
      }
    });
    begin = end;
  }
  for (auto& w : workers) w.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
#else
  auto& pool = RcppThread::ThreadPool::globalInstance();
  const std::size_t previous = pool.getNumThreads();
  pool.setNumThreads(threads);
  // Each item marks its own slot when it has run, so that a loop cut short
  // by an interrupt is recognised after the wait without shared counters.
  std::vector<char> done(n, 0);
  Progress progress(n);
  // Batches are handed out by work stealing (batch count 0), so that items
  // of unequal cost even out and a worker that the system slows down hands
  // its items over instead of holding up the loop.
  try {
    pool.parallelFor(
        0, static_cast<int>(n),
        [&](int i) {
          if (RcppThread::isInterrupted()) return;
          fn(static_cast<std::size_t>(i));
          done[static_cast<std::size_t>(i)] = 1;
          progress.tick();
        },
        0);
    pool.wait();
  } catch (...) {
    pool.setNumThreads(previous);
    throw;
  }
  pool.setNumThreads(previous);
  if (std::find(done.begin(), done.end(), 0) != done.end()) raiseInterrupt();
#endif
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

// fn(0) .. fn(items - 1) on `workers` threads, or directly, without
// polling for interrupts, for one item or one worker: for short steps of
// code that may itself run on a worker thread, where nothing may call R.
template <typename Fn>
void forEachItem(std::size_t items, std::size_t workers, const Fn& fn) {
  if (items == 1 || workers <= 1) {
    for (std::size_t i = 0; i < items; ++i) fn(i);
  } else {
    parallelFor(items, workers, fn);
  }
}

}  // namespace parallel
}  // namespace lumora

#endif
