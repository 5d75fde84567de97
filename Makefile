# Front door for the README's commands; the build itself is CMake's.
BUILD      ?= build
BUILD_TYPE ?= Release
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
CMAKE_ARGS ?=

.PHONY: all deps configure build test demo install deb clean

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

demo: deps
	$(MAKE) build
	bash scripts/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD)

# Debian package of a release build: $(BUILD)/strova_<version>_<arch>.deb
deb: deps
	$(MAKE) build BUILD_TYPE=Release
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
