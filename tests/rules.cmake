# The game module, linked against a recording double of the X interface and
# the score module: every rule and the event loop, with no display.
include(GoogleTest)
add_executable(rules_test
  ${CMAKE_CURRENT_SOURCE_DIR}/game_module.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/game_double.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rules_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/loop_test.cpp)
target_link_libraries(rules_test PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(rules_test PROPERTIES ${suite_tmp_properties})
