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
  KAVRO_BINARY="$<TARGET_FILE:kavro>")
target_link_libraries(hiscore_test PRIVATE GTest::gtest GTest::gtest_main)
add_dependencies(hiscore_test kavro)
# The cases share the one score directory, so they run one at a time.
gtest_discover_tests(hiscore_test PROPERTIES RESOURCE_LOCK hiscore_scores)
