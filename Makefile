# Build, test and check the two packages against a project-local library.
#
# R is the R to use (`make test R=/path/to/bin/R`), RSCRIPT the Rscript of the
# same installation unless given. Each R version has a library of its own
# (.lib-4.2.2/, .lib-4.6.1/, ...): packages installed by one version are not
# for another.

R ?= R
RSCRIPT ?= $(shell "$(R)" RHOME)/bin/Rscript
RSCRIPT := $(RSCRIPT)
R_VERSION := $(shell "$(RSCRIPT)" -e 'cat(format(getRversion()))')
ifeq ($(R_VERSION),)
$(error Cannot run $(RSCRIPT) (R = $(R)))
endif
LIB := $(CURDIR)/.lib-$(R_VERSION)
CHECK_DIR := $(CURDIR)/.check-$(R_VERSION)
BUILD_DIR := $(CURDIR)/.build-$(R_VERSION)

# The packages are built from copies under BUILD_DIR, one per kind of build
# (`$(call copy,VortaniMap,release)`), so that builds for several R versions
# or flags never share object files, also when they run side by side.
copy = rm -rf "$(BUILD_DIR)/$(2)/$(1)" && mkdir -p "$(BUILD_DIR)/$(2)" && \
	cp -R "$(1)" "$(BUILD_DIR)/$(2)/"

# Installs those of the Debian packages $(1) that are missing, when this runs
# as root where apt-get is; elsewhere, or when apt-get fails, it does nothing.
apt_install = if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null; then \
	missing=; \
	for pkg in $(1); do \
		dpkg -s $$pkg >/dev/null 2>&1 || missing="$$missing $$pkg"; \
	done; \
	[ -z "$$missing" ] || DEBIAN_FRONTEND=noninteractive \
		apt-get install -y -qq $$missing || true; \
	fi

export R_LIBS := $(LIB)
export NOT_CRAN := true

# What an installation is built from: the tests are not installed (and
# testthat rewrites the snapshots it reads).
MAP_FILES := $(shell find VortaniMap -type f -not -path '*/tests/*' \
	-not -name '*.o' -not -name '*.so')
CORE_FILES := $(shell find Vortani -type f -not -path '*/tests/*' \
	-not -name '*.o' -not -name '*.so')

MAP_STAMP := $(LIB)/VortaniMap/DESCRIPTION
CORE_STAMP := $(LIB)/Vortani/DESCRIPTION
# What building the packages needs (BH), and what testing and checking them
# needs on top (testthat, knitr, markdown).
BUILD_DEPS_STAMP := $(LIB)/.deps-build
DEPS_STAMP := $(LIB)/.deps

.PHONY: all deps install test demo bench check sanitize valgrind fuzz lint docs \
	portable site clean r-version

all: install

# The version of the R in use.
r-version:
	@echo $(R_VERSION)

$(BUILD_DEPS_STAMP): tools/install-deps.R
	$(RSCRIPT) tools/install-deps.R "$(LIB)" build
	touch $@

$(DEPS_STAMP): tools/install-deps.R
	$(RSCRIPT) tools/install-deps.R "$(LIB)"
	touch $@

deps: $(DEPS_STAMP)

$(MAP_STAMP): $(BUILD_DEPS_STAMP) $(MAP_FILES)
	$(call copy,VortaniMap,release)
	$(R) CMD INSTALL --no-test-load --preclean --clean --library="$(LIB)" \
		"$(BUILD_DIR)/release/VortaniMap"

$(CORE_STAMP): $(MAP_STAMP) $(CORE_FILES)
	$(call copy,Vortani,release)
	$(R) CMD INSTALL --preclean --clean --library="$(LIB)" \
		"$(BUILD_DIR)/release/Vortani"

# The packages, and what the targets that test and check them need.
install: $(CORE_STAMP) $(DEPS_STAMP)

test: install
	$(RSCRIPT) tools/run-tests.R VortaniMap Vortani

# The demo needs the two packages alone (and BH to build them).
demo: $(CORE_STAMP)
	$(RSCRIPT) tools/demo.R

# The benchmark (10 to 30 minutes, less with BENCH_ROUNDS=1;
# about 2 GB of disk for the file-size
# sweep). Debian's prebuilt packages are taken when
# this runs as root; anything still missing comes from CRAN into .lib.
APT_BENCH := r-cran-bench r-cran-bigmemory r-cran-ff

bench: install
	@$(call apt_install,$(APT_BENCH))
	$(RSCRIPT) tools/install-deps.R "$(LIB)" bench
	$(RSCRIPT) bench/run.R
	$(RSCRIPT) bench/floors.R
	$(RSCRIPT) bench/assign.R >/dev/null
	BENCH_LABEL=pinned taskset -c 0 $(RSCRIPT) bench/assign.R >/dev/null
	$(RSCRIPT) bench/reads.R >/dev/null
	BENCH_LABEL=pinned taskset -c 0 $(RSCRIPT) bench/reads.R >/dev/null
	$(RSCRIPT) bench/matrix.R >/dev/null
	BENCH_LABEL=pinned taskset -c 0 $(RSCRIPT) bench/matrix.R >/dev/null
	$(RSCRIPT) bench/sweep.R

# R CMD check --as-cran of both packages, with the checks that need the
# network turned off, of vignettes whose pages load nothing from the network;
# then a plain R CMD check of Vortani (its tests have just
# run) that runs the vignettes' code as R CMD check tangles it, which --as-cran
# skips once the vignette has been built (and R from 4.6 skips by default:
# _R_CHECK_VIGNETTES_SKIP_RUN_MAYBE_). The PDF manual needs LaTeX and is left
# out.
# Without HTML Tidy, R cannot validate the HTML help pages.
NO_TIDY := $(if $(shell command -v tidy),,_R_CHECK_RD_VALIDATE_RD2HTML_=false)

check: install
	rm -rf "$(CHECK_DIR)" && mkdir -p "$(CHECK_DIR)"
	cd "$(CHECK_DIR)" && $(R) CMD build --no-manual "$(CURDIR)/VortaniMap" \
		&& $(R) CMD build --no-manual "$(CURDIR)/Vortani"
	# The vignettes' pages load nothing from the network.
	! tar -xzOf "$(CHECK_DIR)"/Vortani_*.tar.gz --wildcards \
		'Vortani/inst/doc/*.html' \
		| grep -E '<(script|link|img)[^>]*(src|href)="([a-z]+:)?//'
	cd "$(CHECK_DIR)" && for pkg in VortaniMap Vortani; do \
		env _R_CHECK_CRAN_INCOMING_=false \
		_R_CHECK_CRAN_INCOMING_REMOTE_=false \
		_R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
		_R_CHECK_SYSTEM_CLOCK_=false \
		$(NO_TIDY) $(R) CMD check --as-cran --no-manual $${pkg}_*.tar.gz || exit 1; \
		grep -q '^Status: OK' $$pkg.Rcheck/00check.log \
			|| { echo "$$pkg: R CMD check did not end with Status: OK"; exit 1; }; \
	done
	mkdir -p "$(CHECK_DIR)/plain"
	cd "$(CHECK_DIR)" && env _R_CHECK_VIGNETTES_SKIP_RUN_MAYBE_=false \
		$(NO_TIDY) $(R) CMD check --no-manual --no-tests -o plain \
		Vortani_*.tar.gz
	grep -q '^\* checking running R code from vignettes' \
		"$(CHECK_DIR)/plain/Vortani.Rcheck/00check.log" \
		|| { echo "Vortani: R CMD check did not run the vignette's code"; exit 1; }
	grep -q '^Status: OK' "$(CHECK_DIR)/plain/Vortani.Rcheck/00check.log" \
		|| { echo "Vortani: plain R CMD check did not end with Status: OK"; exit 1; }

# Both test suites and the fuzzers with the packages built under
# AddressSanitizer and UndefinedBehaviorSanitizer (R's documented way: a
# personal Makevars through R_MAKEVARS_USER). R itself is not instrumented, so
# the sanitizer runtimes are preloaded. Any report stops R and fails this.
SAN_LIB := $(CURDIR)/.lib-sanitize-$(R_VERSION)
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
		$(call copy,$$pkg,sanitize) && \
		ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 $(SAN_BUILD_ENV) \
		$(R) CMD INSTALL --no-test-load --preclean --clean \
			--library="$(SAN_LIB)" "$(BUILD_DIR)/sanitize/$$pkg" || exit 1; \
	done
	$(SAN_ENV) tools/no-reports.sh $(RSCRIPT) tools/run-tests.R VortaniMap Vortani
	$(SAN_ENV) tools/no-reports.sh $(RSCRIPT) fuzz/vortani.R 1000 $(FUZZ_SEED)
	$(SAN_ENV) tools/no-reports.sh $(RSCRIPT) fuzz/vortanimap.R 1000 $(FUZZ_SEED)

# Both test suites under valgrind's memcheck; any error fails this. Each step
# of R takes tens of times as long there, so the tests take smaller inputs
# where their size serves only to be thorough or slow enough; and valgrind
# computes long double in 64 bits, so summaries are compared as numbers there.
valgrind: install
	VORTANI_SMALL_TESTS=true VORTANI_VALGRIND=true \
	$(R) -d "valgrind --error-exitcode=1 --leak-check=no --quiet" --no-echo \
		--no-save --no-restore -f tools/run-tests.R --args VortaniMap Vortani

# The trace tests with Vortani's formatter built from its portable digit
# writers (tools/portable/Makevars), which a build for this machine never
# takes, installed into a library of its own ahead of the project library.
PORTABLE_LIB := $(CURDIR)/.lib-portable-$(R_VERSION)

portable: install
	rm -rf "$(PORTABLE_LIB)" && mkdir -p "$(PORTABLE_LIB)"
	$(call copy,Vortani,portable) && \
	R_MAKEVARS_USER="$(CURDIR)/tools/portable/Makevars" \
	$(R) CMD INSTALL --no-test-load --preclean --clean \
		--library="$(PORTABLE_LIB)" "$(BUILD_DIR)/portable/Vortani"
	R_LIBS="$(PORTABLE_LIB):$(LIB)" VORTANI_TEST_FILTER=trace \
		$(RSCRIPT) tools/run-tests.R Vortani

# Random calls against models of the arrays and files; a fixed seed and count
# by default, e.g. `make fuzz FUZZ_CALLS=100000 FUZZ_SEED=7` for more.
FUZZ_CALLS ?= 5000
FUZZ_SEED ?= 1

fuzz: install
	$(RSCRIPT) fuzz/vortani.R $(FUZZ_CALLS) $(FUZZ_SEED)
	$(RSCRIPT) fuzz/vortanimap.R $(FUZZ_CALLS) $(FUZZ_SEED)

# clang-tidy (checks in .clang-tidy) and cppcheck over both src/ folders, a
# check that both shared libraries import only R's API (by the non-API lists
# of this R and of R's current release, CURRENT_R, when it has been built),
# that they export only the names registered with R, also when built without
# optimisation (into .lib-O0-*), and a compile of every C++ source for 64-bit
# Windows (syntax only, with MinGW-w64 and this R's headers); any finding fails
# this. cppcheck reads no system headers, so it is told that the bus error
# guard exists; the Windows compile checks the build without it.
MINGW_CXX ?= x86_64-w64-mingw32-g++-posix
CXX_SOURCES := $(wildcard Vortani/src/*.cpp VortaniMap/src/*.cpp)
VORTANI_R_CACHE ?= /var/cache/vortani-r
CURRENT_R ?= $(wildcard $(VORTANI_R_CACHE)/current/bin/R)
O0_LIB := $(CURDIR)/.lib-O0-$(R_VERSION)

lint: install
	clang-tidy --quiet $(CXX_SOURCES) -- \
		-std=c++17 -DNDEBUG $$($(R) CMD config --cppflags) \
		-I"$(LIB)/BH/include" -IVortaniMap/inst/include
	cppcheck --quiet --error-exitcode=1 --inline-suppr --std=c++17 \
		--enable=warning,style,performance,portability \
		--library=tools/cppcheck-r.cfg -IVortaniMap/inst/include \
		-DVM_FAULT_GUARD=1 Vortani/src VortaniMap/src
	CURRENT_R="$(CURRENT_R)" $(RSCRIPT) tools/check-api.R "$(LIB)" \
		Vortani VortaniMap
	rm -rf "$(O0_LIB)" && mkdir -p "$(O0_LIB)"
	for pkg in VortaniMap Vortani; do \
		$(call copy,$$pkg,O0) && \
		R_LIBS="$(O0_LIB):$(LIB)" R_MAKEVARS_USER="$(CURDIR)/tools/O0/Makevars" \
		$(R) CMD INSTALL --no-test-load --preclean --clean \
			--library="$(O0_LIB)" "$(BUILD_DIR)/O0/$$pkg" || exit 1; \
	done
	tools/check-exports.sh "$(LIB)"
	tools/check-exports.sh "$(O0_LIB)"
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

# The packages' websites, built with pkgdown into .site/ (one folder per
# package) without look-ups that need the network, then every page loaded in
# headless Chromium where it is installed (Debian's chromium is taken when
# this runs as root). pkgdown and what it needs are installed on first use
# into a library of their own, .lib-site/, so that the other targets keep the
# packages they were checked with. Not run by CI.
SITE_DIR := $(CURDIR)/.site
SITE_LIB := $(CURDIR)/.lib-site

# The system libraries that pkgdown's dependencies build against (ragg and
# textshaping: fonts and images; xml2, curl, openssl), taken from Debian when
# this runs as root.
APT_SITE := libharfbuzz-dev libfribidi-dev libfreetype-dev libfontconfig1-dev \
	libpng-dev libtiff-dev libjpeg-dev libwebp-dev libxml2-dev libssl-dev \
	libcurl4-openssl-dev

site: install
	@$(call apt_install,$(APT_SITE))
	R_LIBS="$(SITE_LIB):$(LIB)" $(RSCRIPT) tools/install-deps.R "$(SITE_LIB)" site
	R_LIBS="$(SITE_LIB):$(LIB)" $(RSCRIPT) tools/build-site.R "$(SITE_DIR)"
	@$(call apt_install,chromium)
	tools/check-site.sh "$(SITE_DIR)"

clean:
	rm -rf .lib-* .check-* .build-* .site
	rm -f VortaniMap/src/*.o VortaniMap/src/*.so Vortani/src/*.o Vortani/src/*.so
