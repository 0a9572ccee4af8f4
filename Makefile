# MarovaleFlash: the two commands a newcomer needs.
#   make test   install what is missing, build (sanitized) and run every test
#   make demo   install what is missing, build, start the simulator and flash a sample image
#   make windows  install what is missing, cross-build the Windows programs (build-windows)
.PHONY: test demo deps build build-release fuzz windows windows-deps clean

JOBS ?= 2
BUILD ?= build
RELEASE ?= build-release
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
WINDOWS ?= build-windows

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMAROVALE_WERROR=ON -DMAROVALE_SANITIZE=ON \
	  -DMAROVALE_WINDOWS_BUILD=$(CURDIR)/$(WINDOWS)
	cmake --build $(BUILD) -j $(JOBS)

build-release: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release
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

test: build windows
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz

demo: build-release
	scripts/demo $(RELEASE)

clean:
	rm -rf $(BUILD) $(RELEASE) $(FUZZ_BUILD) $(WINDOWS)
