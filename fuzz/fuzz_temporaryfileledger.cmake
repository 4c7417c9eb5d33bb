velm_add_fuzzer(fuzz_temporaryfileledger ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_temporaryfileledger.cpp
                LIBS velm_vfs_server)
