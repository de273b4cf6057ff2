# Front door: the two commands of the README's Quick start, plus bench and install.
BUILD ?= build
ASAN_BUILD ?= build-asan
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test test-repeat demo bench install clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DWITH_ASAN=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests -- --no-print-directory

test: build asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole-program tests N times in a row, then once with every core busy.
N ?= 5
test-repeat: build
	sh tests/repeat.sh $(BUILD) $(N)

demo: build
	sh demo/demo.sh $(BUILD)

# The images (about 6 GB) are made in the build folder and removed at the end.
bench: build
	python3 bench/compare_bench.py $(BUILD) && python3 bench/copy_bench.py $(BUILD) && \
	python3 bench/convert_bench.py $(BUILD) && python3 bench/verify_bench.py $(BUILD) && \
	python3 bench/flac_bench.py $(BUILD) && python3 bench/flac_out_bench.py $(BUILD) && python3 bench/threads_bench.py $(BUILD); status=$$?; rm -rf $(BUILD)/bench-data; exit $$status

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
