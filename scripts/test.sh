#!/bin/sh
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, so the libFuzzer targets build too) and
# runs every test, short fuzzing runs included. Then it builds what users run,
# the optimized build of ./scripts/run.sh (gcc, same build directory) with the
# tests, and runs every test against it too: a fault that the sanitizer
# build's slowness hides shows there. The engine is also built once on its
# own, without Qt Widgets, Qml or Quick, so that no window class can creep
# into it. Extra arguments go to both ctest runs.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# The tree must say what the build does (folder order, includes, file sizes).
python3 scripts/check-layout.py

CC=clang CXX=clang++ cmake -S . -B build/engine -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVELM_ENGINE_ONLY=ON -DVELM_BENCH=OFF
cmake --build build/engine

CC=clang CXX=clang++ cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVELM_SANITIZE=ON -DVELM_FUZZ=ON
cmake --build build/test
failed=""
(cd build/test && QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
    ctest --output-on-failure -j "$(nproc)" "$@") || failed="$failed sanitizer"

CC=gcc CXX=g++ cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELM_BENCH=OFF
cmake --build build/release
(cd build/release && QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
    ctest --output-on-failure -j "$(nproc)" "$@") || failed="$failed release"

if [ -n "$failed" ]; then
    echo "test.sh: tests failed in the build(s):$failed" >&2
    exit 1
fi
