# The set-up commands of the README: `make run`, `make check` and `make test`.
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)
CONFIGURE = cmake --preset $(1) -DTOETSRAP_WERROR=$(WERROR) > /dev/null
SUITES_ENV = JOBS=$(JOBS) WERROR=$(WERROR) FUZZ_SECONDS=$(FUZZ_SECONDS)

.PHONY: help run check test bench deps deps-play build build-play build-asan build-tsan fuzz \
  pictures install uninstall package package-test test-fresh clean

# Plain `make` says what there is to make.
help:
	@echo "make run         install what playing needs, build the program alone (build-play/), start it"
	@echo "make check       install what the tests need too, build build/, run the unit suite"
	@echo "make test        every suite: unit, sound, setup, sanitizer, threads, fuzz, package, user"
	@echo "make test-fresh  make run and make test on a fresh Debian (as root; RELEASE=trixie)"
	@echo "make bench       the benchmarks"
	@echo "make fuzz        each fuzz target for FUZZ_SECONDS"
	@echo "make pictures    the README's pictures of the screens, drawn again"
	@echo "make package     the Debian package, into build-package/"
	@echo "make install     the program alone, under PREFIX (/usr/local; DESTDIR stages it elsewhere)"
	@echo "make uninstall   removes what make install put, the directories it made too"
	@echo "make clean       removes every build tree"

# Playing needs only build-essential, the build tools and three libraries'
# development packages; the tests add the rest (debian/control holds both).
deps-play:
	@sh tools/install-deps.sh play

deps:
	@sh tools/install-deps.sh test

build: deps
	@$(call CONFIGURE,default)
	cmake --build --preset default -j $(JOBS)

# The flags Debian builds its packages with (dpkg-buildflags, every
# hardening feature and no build path in the binary), as the package gets them.
BUILDFLAG = $(shell DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $(1))
PLAY = cmake --preset play -DTOETSRAP_WERROR=$(WERROR) \
  -DCMAKE_CXX_FLAGS="$(call BUILDFLAG,CXXFLAGS) $(call BUILDFLAG,CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(call BUILDFLAG,LDFLAGS)"

# The program and its starter table alone: no tests, no benchmarks, no tools.
build-play: deps-play
	@$(PLAY) > /dev/null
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

# Each fuzz target runs briefly on every `make test`, JOBS at once.
FUZZ_SECONDS ?= 10
fuzz: deps
	@$(SUITES_ENV) SUITES=fuzz sh tools/run-suites.sh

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
	@$(PLAY) -DCMAKE_INSTALL_PREFIX=$(PREFIX) > /dev/null
	cmake --build --preset play -j $(JOBS)
	@DESTDIR="$(DESTDIR)" sh tools/install-tree.sh install build-play $(PREFIX)
	@sh tools/give-back.sh build-play

# Removes what every install from build-play/ put, the directories it made too.
uninstall:
	@sh tools/install-tree.sh uninstall build-play

package: deps
	@sh tools/package-test.sh --build-only

# Builds the Debian package twice and compares, checks it with lintian,
# installs it, checks the installed program, removes it.
package-test: deps
	sh tools/package-test.sh

clean:
	rm -rf build build-play build-tsan build-asan build-debug build-fuzz build-package
