# A thin driver for CMake.  `make run` and `make test` do all the set-up a
# fresh Debian machine needs.

BUILD     ?= build/release
TESTBUILD ?= build/test
ASANBUILD ?= build/asan
BENCHBUILD ?= build/bench
PREFIX    ?= /usr/local
APPDEFAULTS ?= /etc/X11/app-defaults
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CONFIGURE  = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
             -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DKAVRO_APPDEFAULTS_DIR=$(APPDEFAULTS)

# Give PREFIX, APPDEFAULTS and DESTDIR to install and uninstall alike.
.PHONY: all deps test-deps build run test test-plain test-asan bench install uninstall deb dist format clean

all: build

# What building and running the game needs; the tests and the package add
# their own tools.
deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps test

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# The game as installed: the toolkit finds the tree's app-defaults file on
# its search path, ahead of any other, or the customisation of it that the
# resource *customization chooses (Kavro-hidpi, Kavro-dark); the user's own
# resources still win.  ARGS go to the program: make run ARGS="-xrm '*customization: -dark'"
run: build
	XFILESEARCHPATH="$(CURDIR)/app-defaults/%N%C:$(CURDIR)/app-defaults/%N$${XFILESEARCHPATH:+:$$XFILESEARCHPATH}" $(BUILD)/kavro $(ARGS)

# Every test, then every test again under AddressSanitizer and
# UndefinedBehaviorSanitizer.  The program the tests run keeps its scores
# in its build whatever KAVRO_SCORE_DIR says; the installed program of these
# builds keeps them there too, so that the test of the installed tree may
# list them.  The second pass runs whatever the first gave, so that a
# failure of one hides nothing of the other; both are reported at the end,
# and the target fails when either did.
test: test-deps
	@plain=0; asan=0; \
	$(MAKE) test-plain || plain=$$?; \
	$(MAKE) test-asan || asan=$$?; \
	echo "make test: plain pass $$( [ $$plain -eq 0 ] && echo passed || echo FAILED )," \
	     "sanitizer pass $$( [ $$asan -eq 0 ] && echo passed || echo FAILED )"; \
	[ $$plain -eq 0 ] && [ $$asan -eq 0 ]

test-plain:
	cmake -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_SCORE_DIR=$(CURDIR)/$(TESTBUILD)/scores
	cmake --build $(TESTBUILD) -j $(JOBS)
	cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASANBUILD) -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON -DKAVRO_SCORE_DIR=$(CURDIR)/$(ASANBUILD)/scores
	cmake --build $(ASANBUILD) -j $(JOBS)
	cd $(ASANBUILD) && ctest --output-on-failure -j $(JOBS)

# Kavro beside its peers, on an Xvfb server of its own; not part of `make test`.
# It installs what it runs, the peers (xdemineur, xlogo) among them.  Kavro
# runs in its built-in look and, as `make run` starts it, in the tree's
# app-defaults file.
bench:
	@scripts/install-deps bench
	cmake -S . -B $(BENCHBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKAVRO_BENCH=ON -DKAVRO_SCORE_DIR=$(CURDIR)/$(BENCHBUILD)/scores
	cmake --build $(BENCHBUILD) -j $(JOBS)
	$(BENCHBUILD)/bench/kavro-bench --kavro $(BENCHBUILD)/kavro --onelabel $(BENCHBUILD)/bench/kavro-onelabel --shim $(BENCHBUILD)/bench/libkavro-bench-rand.so --waits $(BENCHBUILD)/bench/libkavro-bench-waits.so --app-defaults $(CURDIR)/app-defaults

# The program into $(PREFIX)/games, with its manual page, desktop entry,
# icons and metainfo under $(PREFIX)/share, the tmpfiles.d line that keeps
# its score files under $(PREFIX)/lib, and the app-defaults file into the
# toolkit's directory $(APPDEFAULTS), which lies outside the prefix; all of
# it under $(DESTDIR) when that is set.  The installed program keeps its
# scores in /var/tmp.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

uninstall:
	$(CONFIGURE)
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall

# A Debian package, built from a copy of the tree with a run of the tests
# (DEB_BUILD_OPTIONS=nocheck skips it), into build/deb.
deb: test-deps
	scripts/build-deb build/deb

# The release tarball build/dist/kavro-VERSION.tar.gz, made from the last
# commit without debian/; the same commit gives the same bytes.
dist:
	scripts/dist build/dist

format:
	clang-format -i src/*.cpp src/*.h tests/*.cpp tests/*.h bench/*.cpp tools/*.cpp 2>/dev/null || true

clean:
	rm -rf build
