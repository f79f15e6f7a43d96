# Development tasks of lumora. The package is installed into a local library
# (.lib) so that tests, demo and benchmarks run against this checkout.

R       ?= R
RSCRIPT ?= Rscript
LIB     := $(CURDIR)/.lib
BUILD   := $(CURDIR)/build
export R_LIBS := $(LIB):$(R_LIBS)

.PHONY: all deps install docs test test-r test-cpp check demo bench format clean

all: install

deps:
	@./tools/deps.sh

# The first build compiles the C++ core, which takes minutes; later builds
# recompile only what changed.
install: deps
	@mkdir -p $(LIB) $(BUILD)
	@if [ ! -d $(LIB)/lumora ]; then \
	  echo "Compiling lumora's C++ core into .lib (first build, about 3 minutes on 2 cores; log: build/install.log)"; \
	else echo "Building lumora into .lib (log: build/install.log)"; fi
	@$(R) CMD INSTALL --no-multiarch --library=$(LIB) . > $(BUILD)/install.log 2>&1 || \
	  { tail -n 25 $(BUILD)/install.log; \
	    echo "Build failed; the full compiler log is $(BUILD)/install.log"; exit 1; }

# Regenerates RcppExports, NAMESPACE and man/ (needs roxygen2).
docs:
	$(RSCRIPT) -e 'Rcpp::compileAttributes(); roxygen2::roxygenise()'
	@rm -f src/*.o src/*.so src/core/*.o

test: install
	@mkdir -p $(BUILD)
	@$(RSCRIPT) tools/run_tests.R tests/testthat 2>&1 | tee $(BUILD)/r-tests.log
	@echo "Building the C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer (minutes on the first run; log: build/cpp-build.log)"
	@cmake -S tests/cpp -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=Debug > $(BUILD)/cmake.log 2>&1 || \
	  (cat $(BUILD)/cmake.log; exit 1)
	@cmake --build $(BUILD)/cpp -j 2 > $(BUILD)/cpp-build.log 2>&1 || \
	  (cat $(BUILD)/cpp-build.log; exit 1)
	@cd $(BUILD)/cpp && ctest -j 2 --output-on-failure 2>&1 | tee $(BUILD)/cpp-tests.log
	@r=$$(grep '^R [0-9]* [0-9]*$$' $(BUILD)/r-tests.log | tail -1); \
	 rp=$$(echo $$r | cut -d' ' -f2); rf=$$(echo $$r | cut -d' ' -f3); \
	 [ -n "$$rp" ] || { rp=0; rf=1; }; \
	 ct=$$(grep -E 'tests passed, [0-9]+ tests failed out of' $(BUILD)/cpp-tests.log | tail -1); \
	 cf=$$(echo "$$ct" | sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/'); \
	 ca=$$(echo "$$ct" | sed -E 's/.*tests failed out of ([0-9]+).*/\1/'); \
	 [ -n "$$ct" ] || { cf=1; ca=1; }; \
	 passed=$$((rp + ca - cf)); failed=$$((rf + cf)); \
	 echo "$$passed passed, $$failed failed"; \
	 [ "$$failed" -eq 0 ]

# Without knitr, rmarkdown and pandoc the vignette is neither built nor checked.
check: deps
	@mkdir -p $(BUILD)
	@rm -f $(BUILD)/lumora_*.tar.gz
	@vig=$$($(RSCRIPT) -e 'cat(nzchar(system.file(package = "knitr")) && requireNamespace("rmarkdown", quietly = TRUE) && rmarkdown::pandoc_available())'); \
	 if [ "$$vig" = TRUE ]; then bopt=""; copt=""; else \
	   echo "knitr, rmarkdown or pandoc missing: checking without the vignette"; \
	   bopt="--no-build-vignettes"; copt="--ignore-vignettes"; fi; \
	 cd $(BUILD) && $(R) CMD build $$bopt $(CURDIR) && \
	 _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_SYSTEM_CLOCK_=0 \
	   $(R) CMD check --as-cran --no-manual $$copt lumora_*.tar.gz

demo: install
	@mkdir -p $(BUILD)
	@LUMORA_DEMO_DIR=$(BUILD) $(RSCRIPT) -e 'library(lumora); source(system.file("scripts", "showcase.R", package = "lumora"), echo = FALSE)'

bench: install
	@for f in bench/*.R; do echo "== $$f"; $(RSCRIPT) $$f || exit 1; done

format:
	clang-format -i src/*.cpp src/core/*.h src/core/*.cpp tests/cpp/*.cpp

clean:
	rm -rf $(BUILD) $(LIB) src/*.o src/*.so src/core/*.o
