velm_add_fuzzer(fuzz_svgsource ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_svgsource.cpp LIBS velm_imaging)
