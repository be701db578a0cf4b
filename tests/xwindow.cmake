# The X interface: the real program on private Xvfb servers, driven through
# XTest.  The harness is a library of its own, for every test that needs the
# program on a display.
find_library(XTST_LIBRARY Xtst REQUIRED)

add_library(kavro_randshim MODULE ${CMAKE_CURRENT_SOURCE_DIR}/randshim.cpp)
# The shim is preloaded into sanitized programs too; it must not bring a
# runtime of its own.
target_compile_options(kavro_randshim PRIVATE -fno-sanitize=all)
target_link_options(kavro_randshim PRIVATE -fno-sanitize=all)

# The wait counter likewise; it takes the calls of Xlib and libxcb that it
# follows in whichever program it is preloaded into.
add_library(kavro_waitshim MODULE ${CMAKE_CURRENT_SOURCE_DIR}/waitshim.cpp)
target_include_directories(kavro_waitshim PRIVATE ${X11_INCLUDE_DIR})
target_link_libraries(kavro_waitshim PRIVATE ${CMAKE_DL_LIBS})
target_compile_options(kavro_waitshim PRIVATE -fno-sanitize=all)
target_link_options(kavro_waitshim PRIVATE -fno-sanitize=all)

# The delayed link and the reply counter are the benchmark's too, which
# builds xwire.cpp itself.
add_library(xharness STATIC ${CMAKE_CURRENT_SOURCE_DIR}/xharness.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/xwire.cpp)
target_include_directories(xharness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${X11_INCLUDE_DIR})
target_link_libraries(xharness PUBLIC ${XTST_LIBRARY} ${X11_X11_LIB})
find_program(SETXKBMAP_BINARY setxkbmap REQUIRED)
target_compile_definitions(xharness PRIVATE
  KAVRO_BINARY="$<TARGET_FILE:kavro_test>"
  SETXKBMAP_BINARY="${SETXKBMAP_BINARY}"
  KAVRO_RANDSHIM="$<TARGET_FILE:kavro_randshim>"
  KAVRO_WAITSHIM="$<TARGET_FILE:kavro_waitshim>"
  KAVRO_LSAN_SUPPRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp"
  KAVRO_SUITE_TMPDIR="${suite_tmp}")
add_dependencies(xharness kavro_test kavro_randshim kavro_waitshim)

add_executable(xwindow_tests ${CMAKE_CURRENT_SOURCE_DIR}/xwindow_test.cpp)
target_link_libraries(xwindow_tests PRIVATE xharness GTest::gtest GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(xwindow_tests PROPERTIES ${suite_tmp_properties} TIMEOUT 300 LABELS x11)
find_program(TWM_BINARY twm REQUIRED)
find_program(DWM_BINARY dwm REQUIRED)
target_compile_definitions(xwindow_tests PRIVATE TWM_BINARY="${TWM_BINARY}" DWM_BINARY="${DWM_BINARY}"
  KAVRO_APPDEFAULTS_DIR="${CMAKE_SOURCE_DIR}/app-defaults")

# Pictures for the README: scripts/screenshots builds and runs this.
add_executable(kavro_screenshot EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/screenshot.cpp)
target_link_libraries(kavro_screenshot PRIVATE xharness)
target_compile_definitions(kavro_screenshot PRIVATE KAVRO_SCORE_DIR="${test_score_dir}"
  KAVRO_APPDEFAULTS_DIR="${CMAKE_SOURCE_DIR}/app-defaults")
