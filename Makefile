# A thin driver for CMake.  `make run` and `make test` do all the set-up a
# fresh Debian machine needs.

BUILD     ?= build/release
TESTBUILD ?= build/test
ASANBUILD ?= build/asan
PREFIX    ?= /usr/local
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build run test test-plain test-asan install uninstall format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DBUILD_TESTING=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/kavro

# Every test, then every test again under AddressSanitizer and
# UndefinedBehaviorSanitizer.  Both builds keep their score files to themselves.
test: deps
	$(MAKE) test-plain test-asan

test-plain:
	cmake -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_SCORE_DIR=$(CURDIR)/$(TESTBUILD)/scores
	cmake --build $(TESTBUILD) -j $(JOBS)
	cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASANBUILD) -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON -DKAVRO_SCORE_DIR=$(CURDIR)/$(ASANBUILD)/scores
	cmake --build $(ASANBUILD) -j $(JOBS)
	cd $(ASANBUILD) && ctest --output-on-failure -j $(JOBS)

format:
	clang-format -i src/*.cpp src/*.h tests/*.cpp tests/*.h 2>/dev/null || true

clean:
	rm -rf build
