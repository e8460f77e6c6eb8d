# The set-up commands of the README: `make run`, `make check` and `make test`.
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)
CONFIGURE = cmake --preset $(1) -DTOETSRAP_WERROR=$(WERROR) > /dev/null
SUITES_ENV = JOBS=$(JOBS) WERROR=$(WERROR) FUZZ_SECONDS=$(FUZZ_SECONDS)

.PHONY: run check test bench deps deps-play build build-play build-asan build-tsan fuzz pictures \
  install package package-test test-fresh clean

# Playing needs only the compiler, the build tools and two libraries; the
# tests add the rest.
deps-play:
	@sh tools/install-deps.sh play

deps:
	@sh tools/install-deps.sh test

build: deps
	@$(call CONFIGURE,default)
	cmake --build --preset default -j $(JOBS)

# The program and its starter table alone: no tests, no benchmarks, no tools.
build-play: deps-play
	@$(call CONFIGURE,play)
	cmake --build --preset play -j $(JOBS)

build-asan: deps
	@$(call CONFIGURE,asan)
	cmake --build --preset asan -j $(JOBS)

build-tsan: deps
	@$(call CONFIGURE,tsan)
	cmake --build --preset tsan -j $(JOBS)

# The program never creates its best-times file, so a directory without one
# gets the starter table first.
run: build-play
	@[ -e TOETSRAP.HS ] || cp build-play/TOETSRAP.HS.starter TOETSRAP.HS
	./build-play/toetsrap

# The loop after each change: the default build and the unit suite (the
# format check among it), without the few tests that wait 20 s.
check: deps
	@$(SUITES_ENV) SUITES=unit CHECK=yes sh tools/run-suites.sh

# Every suite (unit, sound, setup, address and thread sanitizers, fuzz,
# package, normal user) with a line each, failures in full and the total
# last; the full logs go to build/test-logs/.
test: deps
	@$(SUITES_ENV) sh tools/run-suites.sh

# The README's two commands on a fresh minbase system of RELEASE (bookworm,
# trixie, testing), as root and as a normal user with sudo; as root, by hand
# before a release.
RELEASE ?= trixie
test-fresh:
	@JOBS=$(JOBS) sh tools/minbase-test.sh $(RELEASE) . build/minbase-$(RELEASE) build/test-logs

# Each fuzz target runs briefly on every `make test`.
FUZZ_SECONDS ?= 10
fuzz: deps
	@$(call CONFIGURE,fuzz)
	cmake --build --preset fuzz -j $(JOBS)
	@for f in build-fuzz/fuzz/*_fuzz; do \
	  [ -x "$$f" ] || continue; \
	  name=$$(basename "$$f" _fuzz); mkdir -p "build-fuzz/corpus/$$name"; \
	  seeds="tests/fuzz/corpus/$$name"; [ -d "$$seeds" ] || seeds=""; \
	  echo "fuzzing $$f for $(FUZZ_SECONDS) s"; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=build-fuzz/ \
	    "build-fuzz/corpus/$$name" $$seeds > build-fuzz/fuzz.log 2>&1 \
	    || { tail -n 30 build-fuzz/fuzz.log; exit 1; }; \
	done

bench: build
	@for b in build/bench/*_bench; do [ -x "$$b" ] && "$$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done

# Redraws the README's pictures of the screens from the virtual machine.
pictures: build
	./build/tools/screen_pictures doc/screens README.md

PREFIX ?= /usr/local
# What playing needs and the program alone (build-play/), configured with the
# prefix, so that --help names the starter table installed; DESTDIR stages
# the files under another root. Run as root in a user's tree, the tree stays
# the user's.
install: deps-play
	@cmake --preset play -DTOETSRAP_WERROR=$(WERROR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) > /dev/null
	cmake --build --preset play -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install build-play --prefix $(PREFIX)
	@sh tools/give-back.sh build-play

package: deps
	@sh tools/package-test.sh --build-only

# Builds the Debian package, installs it, checks the installed program, removes it.
package-test: deps
	sh tools/package-test.sh

clean:
	rm -rf build build-play build-tsan build-asan build-debug build-fuzz build-package
