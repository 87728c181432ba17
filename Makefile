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

.PHONY: all deps install test demo bench check docs clean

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

# The benchmark (a few minutes). Debian's prebuilt packages are taken when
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

# Regenerates NAMESPACE and man/ with roxygen2 (a developer tool, not needed
# to build, test or check).
docs:
	$(RSCRIPT) -e 'roxygen2::roxygenise("VortaniMap")'
	$(R) CMD INSTALL --no-test-load --preclean --clean --library="$(LIB)" VortaniMap
	$(RSCRIPT) -e 'roxygen2::roxygenise("Vortani")'

clean:
	rm -rf "$(LIB)" "$(CHECK_DIR)"
	rm -f VortaniMap/src/*.o VortaniMap/src/*.so Vortani/src/*.o Vortani/src/*.so
