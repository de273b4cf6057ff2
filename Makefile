# Front door: the two commands of the README's Quick start, plus bench and install.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# The whole-program tests whose runs use threads, run again under ThreadSanitizer.
THREADED_TESTS = veslin_threads_test flac_tracks_test fetch_test verify_test faults_test mend_test apply_test \
  ffmpeg_formats_test
# Those of the threaded paths with injected read errors, run again under
# AddressSanitizer (the tests' read shim is preloaded before its runtime).
ASAN_TESTS = faults_test veslin_threads_test ffmpeg_formats_test
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build asan tsan test test-repeat demo bench install clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DWITH_ASAN=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests morvake veslin -- --no-print-directory

test: build asan tsan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	for t in $(ASAN_TESTS); do \
	  ASAN_OPTIONS="verify_asan_link_order=0:halt_on_error=1:exitcode=66" UBSAN_OPTIONS="halt_on_error=1" \
	  TEST_TIME_SCALE=10 python3 tests/$$t.py $(ASAN_BUILD) || exit 1; done

# The unit tests and the threaded whole-program tests under ThreadSanitizer:
# a data race fails them (exit code 66).
tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DWITH_TSAN=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) -- --no-print-directory
	TSAN_OPTIONS="halt_on_error=1 exitcode=66" $(TSAN_BUILD)/unit_tests --gtest_brief=1
	for t in $(THREADED_TESTS); do \
	  TSAN_OPTIONS="halt_on_error=1 exitcode=66" TEST_TIME_SCALE=10 python3 tests/$$t.py $(TSAN_BUILD) || exit 1; done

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
	python3 bench/flac_bench.py $(BUILD) && python3 bench/flac_out_bench.py $(BUILD) && python3 bench/threads_bench.py $(BUILD) && \
	python3 bench/mend_bench.py $(BUILD) && python3 bench/apply_bench.py $(BUILD) && python3 bench/ffmpeg_bench.py $(BUILD); status=$$?; rm -rf $(BUILD)/bench-data; exit $$status

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
