# MarovaleFlash: the two commands a newcomer needs.
#   make test   install what is missing, build (sanitized) and run every test
#   make demo   install what is missing, build, start the simulator and flash a sample image
#   make windows  install what is missing, cross-build the Windows programs (build-windows)
#   make package  install what is missing, build the Debian package and the Windows archive (build-package)
#   make bench-check PORT=/dev/ttyUSB0  a first run on a real module, leaving it as it came (scripts/bench-check)
.PHONY: test demo deps build build-release fuzz windows windows-deps package package-deps bench-check clean

JOBS ?= 2
BUILD ?= build
RELEASE ?= build-release
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
WINDOWS ?= build-windows
PACKAGE ?= build-package
configure-release = cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAROVALE_PACKAGE_DIR=$(CURDIR)/$(PACKAGE)

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMAROVALE_WERROR=ON -DMAROVALE_SANITIZE=ON \
	  -DMAROVALE_WINDOWS_BUILD=$(CURDIR)/$(WINDOWS) -DMAROVALE_PACKAGE_DIR=$(CURDIR)/$(PACKAGE)
	cmake --build $(BUILD) -j $(JOBS)

build-release: deps
	$(configure-release)
	cmake --build $(RELEASE) -j $(JOBS)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAROVALE_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-all
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzzers $(FUZZ_BUILD)

windows-deps:
	@scripts/install-deps windows

# marovaleflash.exe and MarovaleFlash.exe, statically linked, and the test programs that
# the Linux build's tests with the label "wine" run under Wine.
windows: windows-deps
	cmake -S . -B $(WINDOWS) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DMAROVALE_WERROR=ON
	cmake --build $(WINDOWS) -j $(JOBS)

package-deps:
	@scripts/install-deps package

# marovaleflash_VERSION_amd64.deb from the Release build of what it holds (the programs,
# their icons) and marovaleflash-VERSION-windows.zip from the Windows build. With the
# sample image, `ctest --test-dir build-release -L package` then tests the package.
package: deps package-deps windows
	$(configure-release)
	cmake --build $(RELEASE) -j $(JOBS) --target package_contents sample_image
	scripts/build-package $(RELEASE) $(WINDOWS) $(PACKAGE)

test: build windows package
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz

# Only what the demo runs: the simulator, the session bench, the command line and the
# firmware-like sample image.
demo: deps
	$(configure-release)
	cmake --build $(RELEASE) -j $(JOBS) --target marovale-sim bench_session marovaleflash firmware_image
	scripts/demo $(RELEASE)

# A first run on a real module (scripts/bench-check): make bench-check PORT=/dev/ttyUSB0
bench-check: deps
	@[ -n "$(PORT)" ] || { echo "make bench-check: give the module's port, e.g. PORT=/dev/ttyUSB0" >&2; exit 2; }
	$(configure-release)
	cmake --build $(RELEASE) -j $(JOBS) --target marovaleflash firmware_image
	scripts/bench-check $(PORT) $(RELEASE) $(NMEA_SPEED)

clean:
	rm -rf $(BUILD) $(RELEASE) $(FUZZ_BUILD) $(WINDOWS) $(PACKAGE)
