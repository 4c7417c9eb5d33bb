velm_add_fuzzer(fuzz_changelogsanitizer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_changelogsanitizer.cpp LIBS velm_update RUNS 5000)
