# ZIP fixtures written byte by byte, for every test that needs a package.
add_library(test_zipbuilder STATIC ${CMAKE_CURRENT_LIST_DIR}/ZipBuilder.cpp)
target_include_directories(test_zipbuilder PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_zipbuilder PUBLIC dep::zlib)
updater_warnings(test_zipbuilder)
