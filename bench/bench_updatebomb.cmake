# Uses zlib itself only to make the compressed bodies it serves.
find_package(ZLIB)
if(ZLIB_FOUND)
    add_executable(bench_updatebomb ${CMAKE_CURRENT_SOURCE_DIR}/bench_updatebomb.cpp)
    target_link_libraries(bench_updatebomb PRIVATE velm_update ZLIB::ZLIB)
endif()
