# Front door for the README's commands; the build itself is CMake's.
BUILD      ?= build
BUILD_TYPE ?= Release
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
CMAKE_ARGS ?=
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build test sanitize fuzz fuzz-smoke demo bench install deb clean

all: build

deps:
	bash scripts/install-deps

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole test suite again under AddressSanitizer and UBSan.
sanitize: deps
	$(MAKE) test BUILD=build-asan BUILD_TYPE=Debug CMAKE_ARGS=-DSTROVA_SANITIZE=ON

# Every fuzz target for FUZZ_SECONDS seconds under libFuzzer, ASan and UBSan.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSTROVA_FUZZ=ON -DSTROVA_SANITIZE=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=10

demo: deps
	$(MAKE) build
	bash scripts/demo.sh $(BUILD)

# strova against tar, bsdtar and rm -rf on generated corpora, as root; writes
# bench/results.md and bench/results.svg. BENCH_ARGS picks scenarios.
bench: deps
	bash bench/run.sh $(BENCH_ARGS)

install: build
	cmake --install $(BUILD)

# Debian package of a release build: $(BUILD)/strova_<version>_<arch>.deb
deb: deps
	$(MAKE) build BUILD_TYPE=Release
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
