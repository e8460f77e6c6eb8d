# The two set-up commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)
CONFIGURE = cmake --preset $(1) -DTOETSRAP_WERROR=$(WERROR) > /dev/null

.PHONY: run test bench deps build build-asan build-tsan fuzz pictures install package package-test clean

deps:
	@sh tools/install-deps.sh

build: deps
	@$(call CONFIGURE,default)
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	@$(call CONFIGURE,asan)
	cmake --build --preset asan -j $(JOBS)

build-tsan: deps
	@$(call CONFIGURE,tsan)
	cmake --build --preset tsan -j $(JOBS)

# The program never creates its best-times file, so a directory without one
# gets the starter table first.
run: build
	@[ -e TOETSRAP.HS ] || cp build/TOETSRAP.HS.starter TOETSRAP.HS
	./build/toetsrap

test: build build-asan build-tsan
	ctest --preset default -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)
	$(MAKE) --no-print-directory fuzz

# Each fuzz target runs briefly on every `make test`.
FUZZ_SECONDS ?= 10
fuzz: deps
	@$(call CONFIGURE,fuzz)
	cmake --build --preset fuzz -j $(JOBS)
	@for f in build-fuzz/fuzz/*_fuzz; do \
	  [ -x "$$f" ] || continue; \
	  echo "fuzzing $$f for $(FUZZ_SECONDS) s"; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=build-fuzz/ > build-fuzz/fuzz.log 2>&1 \
	    || { tail -n 30 build-fuzz/fuzz.log; exit 1; }; \
	done

bench: build
	@for b in build/bench/*_bench; do [ -x "$$b" ] && "$$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done

# Redraws the README's pictures of the screens from the virtual machine.
pictures: build
	./build/tools/screen_pictures docs/screens README.md

PREFIX ?= /usr/local
install: build
	cmake --install build --prefix $(PREFIX)

package: deps
	@sh tools/package-test.sh --build-only

# Builds the Debian package, installs it, checks the installed program, removes it.
package-test: deps
	sh tools/package-test.sh

clean:
	rm -rf build build-asan build-tsan build-debug build-fuzz build-package
