#pragma once

// The exit code of a test program that could run none of its tests where it
// ran (no root, say): ctest reports such a test as not run, never as
// passed. Every test that velm_add_tests adds has it as its
// SKIP_RETURN_CODE. QTest never returns it: it gives the number of failures,
// at most 127, and a plain QSKIP of every test function gives 0.
constexpr int TestSkippedExitCode = 200;
