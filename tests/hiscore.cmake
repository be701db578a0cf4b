# The score module: unit tests against files in a directory of their own, and
# a fuzz target for the loading of score files and the listing.
include(GoogleTest)

# hiscore.cpp is built again for the tests, pointed at a directory that each
# test empties first, so no test comes near the real score files.
set(hiscore_test_dir ${CMAKE_CURRENT_BINARY_DIR}/hiscore_scores)
add_executable(hiscore_test
  ${CMAKE_SOURCE_DIR}/src/hiscore.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hiscore_game.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hiscore_fakex.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hiscore_test.cpp)
target_compile_definitions(hiscore_test PRIVATE
  KAVRO_SCORE_DIR="${hiscore_test_dir}"
  KAVRO_BINARY="$<TARGET_FILE:kavro_test>")
target_link_libraries(hiscore_test PRIVATE GTest::gtest GTest::gtest_main)
add_dependencies(hiscore_test kavro_test)
# The cases share the one score directory, so they run one at a time.
gtest_discover_tests(hiscore_test PROPERTIES ${suite_tmp_properties} RESOURCE_LOCK hiscore_scores)

# The fuzz target is built by clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer whatever the build's own compiler, so it is
# registered in the plain build only: the sanitizer build would run the same
# thing again.  It fuzzes for a bounded time, starting from the seeds in
# hiscore_corpus/, which it leaves alone (new inputs go to the build tree).
set(hiscore_fuzz_time 25 CACHE STRING "Seconds the score fuzz test runs")
find_program(HISCORE_CLANGXX NAMES clang++ clang++-14)
set(hiscore_fuzz_ok FALSE)
if(HISCORE_CLANGXX)
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/hiscore_fuzz_probe.cpp)
  file(WRITE ${probe} "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n")
  execute_process(COMMAND ${HISCORE_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}
                          -o ${CMAKE_CURRENT_BINARY_DIR}/hiscore_fuzz_probe
                  RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(hiscore_fuzz_ok TRUE)
  endif()
endif()

if(KAVRO_SANITIZE)
  message(STATUS "Score fuzz test: run by the plain build only")
elseif(NOT hiscore_fuzz_ok)
  message(STATUS "Score fuzz test: skipped, clang++ with libFuzzer not found (install clang and libclang-rt-dev)")
  add_test(NAME hiscore_fuzz COMMAND sh -c "echo 'skipped: clang++ with libFuzzer (clang, libclang-rt-dev) not found'; exit 77")
  set_tests_properties(hiscore_fuzz PROPERTIES SKIP_RETURN_CODE 77)
else()
  set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/hiscore_fuzz_scores)
  set(fuzz_sources
    ${CMAKE_SOURCE_DIR}/src/hiscore.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hiscore_game.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hiscore_fakex.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hiscore_fuzz.cpp)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/hiscore_fuzz
    COMMAND ${HISCORE_CLANGXX} -std=c++17 -g -O1 -Wall -Wextra ${KAVRO_TIME64_FLAGS}
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            "-DKAVRO_SCORE_DIR=\"${fuzz_dir}\"" ${fuzz_sources}
            -o ${CMAKE_CURRENT_BINARY_DIR}/hiscore_fuzz
    DEPENDS ${fuzz_sources} ${CMAKE_SOURCE_DIR}/src/kavro.h ${CMAKE_CURRENT_SOURCE_DIR}/hiscore_fakex.h
    COMMENT "Building the score fuzz target with clang"
    VERBATIM)
  add_custom_target(hiscore_fuzz_target ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/hiscore_fuzz)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/hiscore_fuzz_corpus)
  add_test(NAME hiscore_fuzz
    COMMAND ${CMAKE_CURRENT_BINARY_DIR}/hiscore_fuzz -max_total_time=${hiscore_fuzz_time}
            -timeout=10 -max_len=1200 -print_final_stats=1 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/hiscore_fuzz_
            ${CMAKE_CURRENT_BINARY_DIR}/hiscore_fuzz_corpus ${CMAKE_CURRENT_SOURCE_DIR}/hiscore_corpus)
endif()

# The score window under Xvfb, through the X test harness, against a build of
# the program whose score directory is these tests' own: other X tests win
# games too, in the score directory of the kavro target.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/xharness.h)
  set(hiscore_window_dir ${CMAKE_CURRENT_BINARY_DIR}/hiscore_window_scores)
  get_target_property(kavro_sources kavro SOURCES)
  set(hiscore_kavro_sources)
  foreach(source ${kavro_sources})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${CMAKE_SOURCE_DIR}/${source})
    endif()
    list(APPEND hiscore_kavro_sources ${source})
  endforeach()
  add_executable(hiscore_kavro ${hiscore_kavro_sources})
  target_include_directories(hiscore_kavro PRIVATE $<TARGET_PROPERTY:kavro,INCLUDE_DIRECTORIES>)
  target_link_libraries(hiscore_kavro PRIVATE $<TARGET_PROPERTY:kavro,LINK_LIBRARIES>)
  target_compile_definitions(hiscore_kavro PRIVATE KAVRO_SCORE_DIR="${hiscore_window_dir}")

  add_executable(hiscore_window_test ${CMAKE_CURRENT_SOURCE_DIR}/hiscore_window_test.cpp)
  target_compile_definitions(hiscore_window_test PRIVATE
    KAVRO_SCORE_DIR="${hiscore_window_dir}"
    KAVRO_UNDER_TEST="$<TARGET_FILE:hiscore_kavro>")
  target_link_libraries(hiscore_window_test PRIVATE xharness GTest::gtest GTest::gtest_main)
  add_dependencies(hiscore_window_test hiscore_kavro)
  gtest_discover_tests(hiscore_window_test
    PROPERTIES ${suite_tmp_properties} RESOURCE_LOCK hiscore_window_scores TIMEOUT 300 LABELS x11)
endif()
