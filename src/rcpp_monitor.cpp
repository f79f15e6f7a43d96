// The monitor that R supplies to the core's long computations: user
// interrupts (Ctrl-C) and a progress bar on the console. Installed when the
// library is loaded, on R's main thread, which is the only thread the core
// ever asks.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Print.h>
#include <Rinternals.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "parallel.h"

namespace {

// Whether long computations show a progress bar: the R option
// lumora.progress when it is TRUE or FALSE, R's interactive() otherwise.
bool progressWanted() {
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
double progressDelay() {
  const SEXP opt = Rf_GetOption1(Rf_install("lumora.progress.delay"));
  if (Rf_length(opt) != 1 || !(Rf_isReal(opt) || Rf_isInteger(opt))) return 1.0;
  const double v = Rf_asReal(opt);
  return std::isnan(v) || v < 0 ? 1.0 : v;
}

// "2m5s", "1h3m": the two largest units of a number of seconds.
std::string formatTime(std::size_t secs) {
  const std::size_t units[] = {86400, 3600, 60, 1};
  const char* names[] = {"d", "h", "m", "s"};
  std::string out;
  int shown = 0;
  for (int u = 0; u < 4 && shown < 2; ++u) {
    if (secs / units[u] > 0 || (u == 3 && shown == 0)) {
      out += std::to_string(secs / units[u]) + names[u];
      secs %= units[u];
      ++shown;
    }
  }
  return out;
}

// The text of a bar `done` of `total` through, `passed` seconds in.
std::string barText(double done, double total, double passed) {
  const std::size_t width = 40;
  const double share = total > 0 ? std::min(1.0, std::max(0.0, done / total)) : 0.0;
  const auto filled = static_cast<std::size_t>(std::floor(share * width));
  std::string text =
      "\rComputing: [" + std::string(filled, '=') + std::string(width - filled, ' ') + "] ";
  char head[32];
  std::snprintf(head, sizeof head, "%g%%", std::floor(share * 100.0));
  text += head;
  // The remaining time once a few percent are done: before that the rate
  // says little.
  if (share >= 0.02) {
    const double left = (1.0 - share) * passed / share;
    text += "  (~" + formatTime(static_cast<std::size_t>(left)) + " remaining)       ";
  } else {
    text += "  (estimating the time)   ";
  }
  return text;
}

// The last state of a bar, with its line ended.
std::string doneText() {
  return "\rComputing: [" + std::string(40, '=') + "] 100% (done)                         \n";
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A bar drawn once the computation has run for `delay` seconds; ended with
// a newline when the computation stops short.
class ConsoleBar : public lumora::parallel::ProgressDisplay {
 public:
  explicit ConsoleBar(double delay) : delay_(delay), start_(std::chrono::steady_clock::now()) {}
  ~ConsoleBar() override {
    if (shown_ && !finished_) Rprintf("\n");
  }
  void update(std::size_t done, std::size_t total) override {
    if (finished_) return;
    const double passed = secondsSince(start_);
    if (!shown_ && passed < delay_) return;  // quick calls stay silent, also at the end
    shown_ = true;
    if (done >= total) {
      finished_ = true;
      Rprintf("%s", doneText().c_str());
    } else {
      Rprintf("%s", barText(static_cast<double>(done), static_cast<double>(total), passed).c_str());
    }
    R_FlushConsole();
  }

 private:
  double delay_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false, finished_ = false;
};

// One bar for a whole call of an R function (a test, a matrix, a network):
// the function gives its work in units up front and says which share the
// next routine call covers; the loops of those routines advance this bar by
// their share instead of drawing bars of their own. Nested calls join the
// outer bar.
struct CallBar {
  int depth = 0;
  bool wanted = false, shown = false;
  double total = 1, base = 0, span = 0, delay = 1;
  std::chrono::steady_clock::time_point start;

  void draw(double done) {
    const double passed = secondsSince(start);
    if (!shown && passed < delay) return;
    // An estimated total may run out: the bar then waits below 100 %. A
    // routine call may run more than one loop over its share, so the bar
    // keeps the furthest point reached rather than moving back.
    const double share = std::max(last_share, std::min(done, 0.99 * total) / total);
    last_share = share;
    // Redrawn when its percentage moves, or each second for the time left.
    const double pct = std::floor(share * 100.0);
    if (shown && pct == last_pct && passed - last_draw < 1.0) return;
    shown = true;
    last_pct = pct;
    last_draw = passed;
    Rprintf("%s", barText(share * total, total, passed).c_str());
    R_FlushConsole();
  }
  double last_pct = -1, last_draw = 0, last_share = 0;
  int loops = 0;  // loops reporting to the bar now
};

CallBar call_bar;

// The share of a routine call's loop in the call's bar. Only the outermost
// loop of a routine call reports: loops inside it (one per surrogate, say)
// would move the bar back and forth.
class StageBar : public lumora::parallel::ProgressDisplay {
 public:
  StageBar() { ++call_bar.loops; }
  ~StageBar() override { --call_bar.loops; }
  void update(std::size_t done, std::size_t total) override {
    call_bar.draw(call_bar.base +
                  call_bar.span * static_cast<double>(done) / static_cast<double>(std::max<std::size_t>(total, 1)));
  }
};

void checkR(void*) {
  R_CheckUserInterrupt();
}

class RMonitor : public lumora::parallel::Monitor {
 public:
  // R_CheckUserInterrupt jumps out when the user pressed Ctrl-C; run at top
  // level, the jump ends here instead of unwinding C++ frames.
  bool interrupted() override { return R_ToplevelExec(checkR, nullptr) == FALSE; }
  std::unique_ptr<lumora::parallel::ProgressDisplay> progress(std::size_t) override {
    if (call_bar.depth > 0) {
      if (!call_bar.wanted || call_bar.loops > 0) return nullptr;
      return std::make_unique<StageBar>();
    }
    if (!progressWanted()) return nullptr;
    return std::make_unique<ConsoleBar>(progressDelay());
  }
};

RMonitor r_monitor;
// Loading the library runs this on R's main thread.
lumora::parallel::MonitorScope r_scope(r_monitor);

}  // namespace

// Opens the bar of a call of `total` work units (or joins the bar of the
// call around it); returns whether this call opened it.
// [[Rcpp::export(rng = false)]]
bool RcppCallProgressOpen(double total) {
  if (call_bar.depth++ > 0) return false;
  call_bar.wanted = progressWanted();
  call_bar.shown = false;
  call_bar.total = total > 0 ? total : 1;
  call_bar.base = 0;
  call_bar.span = 0;
  call_bar.delay = progressDelay();
  call_bar.start = std::chrono::steady_clock::now();
  call_bar.last_pct = -1;
  call_bar.last_share = 0;
  return true;
}

// The next routine call covers work units base ... base + span of the bar.
// [[Rcpp::export(rng = false)]]
void RcppCallProgressStage(double base, double span) {
  if (call_bar.depth == 0) return;
  call_bar.base = base;
  call_bar.span = span;
  if (call_bar.wanted) call_bar.draw(base);
}

// Closes a bar that RcppCallProgressOpen opened (`opened`), finishing the
// line when it was shown.
// [[Rcpp::export(rng = false)]]
void RcppCallProgressClose(bool opened) {
  if (call_bar.depth > 0) --call_bar.depth;
  if (!opened || call_bar.depth > 0) return;
  if (call_bar.shown) {
    Rprintf("%s", doneText().c_str());
    R_FlushConsole();
  }
  call_bar.shown = false;
}
