# Build, test and check the two packages against a project-local library.

R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib
CHECK_DIR := $(CURDIR)/.check

export R_LIBS := $(LIB)
export NOT_CRAN := true

MAP_FILES := $(shell find VortaniMap -type f -not -name '*.o' -not -name '*.so')
CORE_FILES := $(shell find Vortani -type f -not -name '*.o' -not -name '*.so')

MAP_STAMP := $(LIB)/VortaniMap/DESCRIPTION
CORE_STAMP := $(LIB)/Vortani/DESCRIPTION
DEPS_STAMP := $(LIB)/.deps

.PHONY: all deps install test demo bench check sanitize valgrind fuzz lint docs \
	clean

all: install

$(DEPS_STAMP): tools/install-deps.R
	$(RSCRIPT) tools/install-deps.R "$(LIB)"
	touch $@

deps: $(DEPS_STAMP)

$(MAP_STAMP): $(DEPS_STAMP) $(MAP_FILES)
	$(R) CMD INSTALL --no-test-load --preclean --clean --library="$(LIB)" VortaniMap

$(CORE_STAMP): $(MAP_STAMP) $(CORE_FILES)
	$(R) CMD INSTALL --preclean --clean --library="$(LIB)" Vortani

install: $(CORE_STAMP)

test: install
	$(RSCRIPT) tools/run-tests.R VortaniMap Vortani

demo: install
	$(RSCRIPT) tools/demo.R

# The benchmark (10 to 30 minutes, less with BENCH_ROUNDS=1;
# about 2 GB of disk for the file-size
# sweep). Debian's prebuilt packages are taken when
# this runs as root; anything still missing comes from CRAN into .lib.
APT_BENCH := r-cran-bench r-cran-bigmemory r-cran-ff

bench: install
	@if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null; then \
		for pkg in $(APT_BENCH); do \
			dpkg -s $$pkg >/dev/null 2>&1 || missing="$$missing $$pkg"; \
		done; \
		[ -z "$$missing" ] || DEBIAN_FRONTEND=noninteractive \
			apt-get install -y -qq $$missing || true; \
	fi
	$(RSCRIPT) tools/install-deps.R "$(LIB)" bench
	$(RSCRIPT) bench/run.R
	$(RSCRIPT) bench/sweep.R

# R CMD check --as-cran of both packages, with the checks that need the
# network turned off. The PDF manual needs LaTeX and is left out.
# Without HTML Tidy, R cannot validate the HTML help pages.
NO_TIDY := $(if $(shell command -v tidy),,_R_CHECK_RD_VALIDATE_RD2HTML_=false)

check: install
	rm -rf "$(CHECK_DIR)" && mkdir -p "$(CHECK_DIR)"
	cd "$(CHECK_DIR)" && $(R) CMD build --no-manual "$(CURDIR)/VortaniMap" \
		&& $(R) CMD build --no-manual "$(CURDIR)/Vortani"
	cd "$(CHECK_DIR)" && for pkg in VortaniMap Vortani; do \
		env _R_CHECK_CRAN_INCOMING_=false \
		_R_CHECK_CRAN_INCOMING_REMOTE_=false \
		_R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
		_R_CHECK_SYSTEM_CLOCK_=false \
		$(NO_TIDY) $(R) CMD check --as-cran --no-manual $${pkg}_*.tar.gz || exit 1; \
		grep -q '^Status: OK' $$pkg.Rcheck/00check.log \
			|| { echo "$$pkg: R CMD check did not end with Status: OK"; exit 1; }; \
	done

# Both test suites and the fuzzers with the packages built under
# AddressSanitizer and UndefinedBehaviorSanitizer (R's documented way: a
# personal Makevars through R_MAKEVARS_USER). R itself is not instrumented, so
# the sanitizer runtimes are preloaded. Any report stops R and fails this.
SAN_LIB := $(CURDIR)/.lib-sanitize
SAN_BUILD_ENV := R_LIBS="$(SAN_LIB):$(LIB)" \
	R_MAKEVARS_USER="$(CURDIR)/tools/sanitize/Makevars"
SAN_ENV := $(SAN_BUILD_ENV) \
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)"

sanitize: deps
	rm -rf "$(SAN_LIB)" && mkdir -p "$(SAN_LIB)"
	# Installing Vortani loads VortaniMap, without the runtimes preloaded.
	for pkg in VortaniMap Vortani; do \
		ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 $(SAN_BUILD_ENV) \
		$(R) CMD INSTALL --no-test-load --preclean --clean \
			--library="$(SAN_LIB)" $$pkg || exit 1; \
	done
	$(SAN_ENV) tools/no-reports.sh $(RSCRIPT) tools/run-tests.R VortaniMap Vortani
	$(SAN_ENV) tools/no-reports.sh $(RSCRIPT) fuzz/vortani.R 1000 $(FUZZ_SEED)
	$(SAN_ENV) tools/no-reports.sh $(RSCRIPT) fuzz/vortanimap.R 1000 $(FUZZ_SEED)

# Both test suites under valgrind's memcheck; any error fails this.
valgrind: install
	$(R) -d "valgrind --error-exitcode=1 --leak-check=no --quiet" --no-echo \
		--no-save --no-restore -f tools/run-tests.R --args VortaniMap Vortani

# Random calls against models of the arrays and files; a fixed seed and count
# by default, e.g. `make fuzz FUZZ_CALLS=100000 FUZZ_SEED=7` for more.
FUZZ_CALLS ?= 5000
FUZZ_SEED ?= 1

fuzz: install
	$(RSCRIPT) fuzz/vortani.R $(FUZZ_CALLS) $(FUZZ_SEED)
	$(RSCRIPT) fuzz/vortanimap.R $(FUZZ_CALLS) $(FUZZ_SEED)

# clang-tidy (checks in .clang-tidy) and cppcheck over both src/ folders, a
# check that both shared libraries import only R's API, and a compile of every
# C++ source for 64-bit Windows (syntax only, with MinGW-w64 and this R's
# headers); any finding fails this. cppcheck reads no system headers, so it is
# told that the bus error guard exists; the Windows compile checks the build
# without it.
MINGW_CXX ?= x86_64-w64-mingw32-g++-posix
CXX_SOURCES := $(wildcard Vortani/src/*.cpp VortaniMap/src/*.cpp)

lint: install
	clang-tidy --quiet $(CXX_SOURCES) -- \
		-std=c++17 -DNDEBUG $$($(R) CMD config --cppflags) \
		-I"$(LIB)/BH/include" -IVortaniMap/inst/include
	cppcheck --quiet --error-exitcode=1 --inline-suppr --std=c++17 \
		--enable=warning,style,performance,portability \
		--library=tools/cppcheck-r.cfg -IVortaniMap/inst/include \
		-DVM_FAULT_GUARD=1 Vortani/src VortaniMap/src
	$(RSCRIPT) tools/check-api.R "$(LIB)" Vortani VortaniMap
	@command -v $(MINGW_CXX) >/dev/null || { echo "lint: $(MINGW_CXX) is \
	missing (Debian: g++-mingw-w64-x86-64-posix)"; exit 1; }
	for src in $(CXX_SOURCES); do \
		$(MINGW_CXX) -fsyntax-only -std=gnu++17 -Wall \
			$$($(R) CMD config --cppflags) -I"$(LIB)/BH/include" \
			-IVortaniMap/inst/include $$src || exit 1; \
	done
	@echo "lint: the sources compile for Windows"

# Regenerates NAMESPACE and man/ with roxygen2 (a developer tool, not needed
# to build, test or check).
docs:
	$(RSCRIPT) -e 'roxygen2::roxygenise("VortaniMap")'
	$(R) CMD INSTALL --no-test-load --preclean --clean --library="$(LIB)" VortaniMap
	$(RSCRIPT) -e 'roxygen2::roxygenise("Vortani")'

clean:
	rm -rf "$(LIB)" "$(CHECK_DIR)" "$(SAN_LIB)"
	rm -f VortaniMap/src/*.o VortaniMap/src/*.so Vortani/src/*.o Vortani/src/*.so
