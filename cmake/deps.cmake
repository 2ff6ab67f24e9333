# Third-party static libraries, compiled from the sources scripts/setup caches in DEPS_DIR,
# plus GoogleTest from the machine's /usr/src/googletest.
#
# Targets:
#   dep::zlib            libz.a of libz-mingw-w64-dev (static, never the zlib1.dll import library)
#   dep::minizip         zlib/contrib/minizip reading side: unzip.c ioapi.c iowin32.c
#   dep::minizip_zip     minizip's writing side (zip.c), for test fixtures and tools only
#   dep::jsoncpp         jsoncpp 1.9.5
#   dep::pugixml         pugixml 1.13, the skin's XML parser
#   dep::concurrentqueue moodycamel concurrentqueue 1.0.3, header-only
#   dep::zstd_decoder    zstd 1.5.4's decompressor only (the updater rebuilds patches, never makes one)
#   GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main

if(NOT DEFINED DEPS_DIR)
  if(DEFINED ENV{DEPS_CACHE})
    set(_deps_default "$ENV{DEPS_CACHE}")
  else()
    set(_deps_default "/var/cache/kivaro-updater-deps")
  endif()
  set(DEPS_DIR "${_deps_default}" CACHE PATH "source cache made by scripts/setup")
endif()
set(GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "googletest sources (Debian package googletest)")

foreach(_d zlib/contrib/minizip/unzip.c jsoncpp/src/lib_json/json_value.cpp pugixml/src/pugixml.cpp
           concurrentqueue/concurrentqueue.h zstd/lib/decompress/zstd_decompress.c)
  if(NOT EXISTS "${DEPS_DIR}/${_d}")
    message(FATAL_ERROR "${DEPS_DIR}/${_d} missing: run scripts/setup (DEPS_CACHE=${DEPS_DIR})")
  endif()
endforeach()

# Third-party code is built with the project's flags but without its warnings.
set(_dep_quiet $<$<COMPILE_LANG_AND_ID:C,GNU>:-w> $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-w>)

# zlib: FindZLIB would prefer libz.dll.a, and a full-path import library wins over -static.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
if(NOT ZLIB_LIBRARIES MATCHES "libz\\.a$")
  message(FATAL_ERROR "expected the static libz.a, got ${ZLIB_LIBRARIES}")
endif()
add_library(dep::zlib ALIAS ZLIB::ZLIB)

set(_mz "${DEPS_DIR}/zlib/contrib/minizip")
add_library(dep_minizip STATIC "${_mz}/unzip.c" "${_mz}/ioapi.c" "${_mz}/iowin32.c")
target_include_directories(dep_minizip SYSTEM PUBLIC "${_mz}")
target_compile_options(dep_minizip PRIVATE ${_dep_quiet})
target_link_libraries(dep_minizip PUBLIC ZLIB::ZLIB)
add_library(dep::minizip ALIAS dep_minizip)

add_library(dep_minizip_zip STATIC "${_mz}/zip.c")
target_include_directories(dep_minizip_zip SYSTEM PUBLIC "${_mz}")
target_compile_options(dep_minizip_zip PRIVATE ${_dep_quiet})
target_link_libraries(dep_minizip_zip PUBLIC dep_minizip)
add_library(dep::minizip_zip ALIAS dep_minizip_zip)

set(_js "${DEPS_DIR}/jsoncpp")
add_library(dep_jsoncpp STATIC "${_js}/src/lib_json/json_reader.cpp"
            "${_js}/src/lib_json/json_value.cpp" "${_js}/src/lib_json/json_writer.cpp")
target_include_directories(dep_jsoncpp SYSTEM PUBLIC "${_js}/include")
target_compile_options(dep_jsoncpp PRIVATE ${_dep_quiet})
add_library(dep::jsoncpp ALIAS dep_jsoncpp)

set(_px "${DEPS_DIR}/pugixml")
add_library(dep_pugixml STATIC "${_px}/src/pugixml.cpp")
target_include_directories(dep_pugixml SYSTEM PUBLIC "${_px}/src")
target_compile_options(dep_pugixml PRIVATE ${_dep_quiet})
add_library(dep::pugixml ALIAS dep_pugixml)

add_library(dep_concurrentqueue INTERFACE)
target_include_directories(dep_concurrentqueue SYSTEM INTERFACE "${DEPS_DIR}/concurrentqueue")
add_library(dep::concurrentqueue ALIAS dep_concurrentqueue)

# zstd: the format's decoder and the common code it needs; no legacy formats, no dictionary
# builder, no threads. The x86-64 assembly does not apply to a 32-bit build.
set(_zs "${DEPS_DIR}/zstd/lib")
add_library(dep_zstd_decoder STATIC
  "${_zs}/common/debug.c" "${_zs}/common/entropy_common.c" "${_zs}/common/error_private.c"
  "${_zs}/common/fse_decompress.c" "${_zs}/common/xxhash.c" "${_zs}/common/zstd_common.c"
  "${_zs}/decompress/huf_decompress.c" "${_zs}/decompress/zstd_ddict.c"
  "${_zs}/decompress/zstd_decompress.c" "${_zs}/decompress/zstd_decompress_block.c")
target_include_directories(dep_zstd_decoder SYSTEM PUBLIC "${_zs}")
target_compile_definitions(dep_zstd_decoder PRIVATE ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0)
target_compile_options(dep_zstd_decoder PRIVATE ${_dep_quiet})
add_library(dep::zstd_decoder ALIAS dep_zstd_decoder)

if(UPDATER_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
  foreach(_t gtest gtest_main gmock gmock_main)
    target_compile_options(${_t} PRIVATE ${_dep_quiet})
  endforeach()
endif()
