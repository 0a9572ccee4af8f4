# MarovaleFlash: the two commands a newcomer needs.
#   make test   install what is missing, build (sanitized) and run every test
#   make demo   install what is missing, build, start the simulator and flash a sample image
.PHONY: test demo deps build build-release fuzz clean

JOBS ?= 2
BUILD ?= build
RELEASE ?= build-release
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMAROVALE_WERROR=ON -DMAROVALE_SANITIZE=ON
	cmake --build $(BUILD) -j $(JOBS)

build-release: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAROVALE_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-all
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzzers $(FUZZ_BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz

demo: build-release
	scripts/demo $(RELEASE)

clean:
	rm -rf $(BUILD) $(RELEASE) $(FUZZ_BUILD)
