# Stress: the real program under storms of input, real window managers,
# hostile resources, a full score directory and closed standard descriptors.
# Every case starts an Xvfb of its own, so they run side by side.
include(GoogleTest)

add_executable(stress_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/stress_common.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stress_monkey.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stress_wm.cpp)
target_link_libraries(stress_tests PRIVATE xharness GTest::gtest GTest::gtest_main)
gtest_discover_tests(stress_tests PROPERTIES TIMEOUT 600 LABELS stress)
