# Stress: the real program under storms of input, real window managers,
# hostile resources, a full score directory and closed standard descriptors.
# Every case starts an Xvfb of its own, so they run side by side.
include(GoogleTest)

add_executable(stress_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/stress_common.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stress_monkey.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stress_wm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stress_hostile.cpp)
target_link_libraries(stress_tests PRIVATE xharness GTest::gtest GTest::gtest_main)
gtest_discover_tests(stress_tests PROPERTIES ${suite_tmp_properties} TIMEOUT 600 LABELS stress)

# The score cases run a copy of the program built from the same sources with
# a score directory of their own, which they share one at a time.
set(stress_score_dir ${CMAKE_CURRENT_BINARY_DIR}/stress_scores)
add_executable(kavro_stress ${CMAKE_SOURCE_DIR}/src/kavro.cpp ${CMAKE_SOURCE_DIR}/src/xwindow.cpp
  ${CMAKE_SOURCE_DIR}/src/hiscore.cpp)
target_include_directories(kavro_stress PRIVATE ${X11_INCLUDE_DIR} ${XAW3D_INCLUDE_DIR})
target_link_libraries(kavro_stress PRIVATE ${GAME_X_LIBRARIES})
target_compile_definitions(kavro_stress PRIVATE KAVRO_SCORE_DIR="${stress_score_dir}")

add_executable(stress_score_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/stress_common.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stress_scores.cpp)
target_link_libraries(stress_score_tests PRIVATE xharness GTest::gtest GTest::gtest_main)
target_compile_definitions(stress_score_tests PRIVATE
  STRESS_KAVRO="$<TARGET_FILE:kavro_stress>" STRESS_SCORE_DIR="${stress_score_dir}")
add_dependencies(stress_score_tests kavro_stress)
gtest_discover_tests(stress_score_tests PROPERTIES ${suite_tmp_properties} TIMEOUT 600 LABELS stress RESOURCE_LOCK stress_scores)
