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
    const double passed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (!shown_ && passed < delay_) return;  // quick calls stay silent, also at the end
    shown_ = true;
    const std::size_t width = 40;
    const std::size_t filled = std::min(width, width * done / std::max<std::size_t>(total, 1));
    std::string text =
        "\rComputing: [" + std::string(filled, '=') + std::string(width - filled, ' ') + "] ";
    if (done >= total) {
      finished_ = true;
      text += "100% (done)                         \n";
    } else {
      const double pct = std::round(static_cast<double>(done) * 100.0 / static_cast<double>(total));
      const double left = done ? static_cast<double>(total - done) * passed / done : 0.0;
      char head[32];
      std::snprintf(head, sizeof head, "%g%%", pct);
      text += std::string(head) + "  (~" + formatTime(static_cast<std::size_t>(left)) +
              " remaining)       ";
    }
    Rprintf("%s", text.c_str());
    R_FlushConsole();
  }

 private:
  double delay_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false, finished_ = false;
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
    if (!progressWanted()) return nullptr;
    return std::make_unique<ConsoleBar>(progressDelay());
  }
};

RMonitor r_monitor;
// Loading the library runs this on R's main thread.
lumora::parallel::MonitorScope r_scope(r_monitor);

}  // namespace
