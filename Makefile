# The commands: `make demo`, `make test` and `make check`. All install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
# More cmake options for $(BUILD), e.g. CMAKE_ARGS=-DVIREO_BENCH=OFF.
CMAKE_ARGS ?=
# A new tree builds with Ninja where it is installed (less processor time than
# make's own bookkeeping); a tree keeps the generator it was made with.
GENERATOR = $(if $(wildcard $(BUILD)/CMakeCache.txt),,$(if $(shell command -v ninja),-G Ninja))

.PHONY: all deps configure build demo test check clean

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake $(GENERATOR) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the program the demo runs; `make test` builds the rest.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target simulator
	bash scripts/demo $(BUILD)

test: build
	bash scripts/run-tests $(BUILD)

# The sanitizer suites in $(BUILD)-asan and $(BUILD)-tsan, with the fuzz
# corpora replayed under ASan and UBSan; no new fuzzing.
check: deps
	JOBS=$(JOBS) bash scripts/check $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan
