# Installation: the icons drawn at build time, the manual page, the desktop
# entry, `cmake --install` into a DESTDIR and the Debian package.  The
# scripts live in tests/install/; a test whose tool is missing says so and
# is reported as skipped.
find_package(PNG REQUIRED)
find_library(XPM_LIBRARY Xpm)
find_path(XPM_INCLUDE_DIR X11/xpm.h)
if(NOT XPM_LIBRARY OR NOT XPM_INCLUDE_DIR)
  message(FATAL_ERROR "libXpm not found: install libxpm-dev")
endif()
set(install_tests ${CMAKE_CURRENT_SOURCE_DIR}/install)

# The icons read back by libpng and libXpm must show the window icon's bits.
add_executable(icons_test ${install_tests}/icons_test.cpp)
target_include_directories(icons_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${XPM_INCLUDE_DIR})
target_link_libraries(icons_test PRIVATE PNG::PNG ${XPM_LIBRARY} GTest::gtest GTest::gtest_main)
target_compile_definitions(icons_test PRIVATE
  KAVRO_PNG="${CMAKE_BINARY_DIR}/icons/kavro.png" KAVRO_XPM="${CMAKE_BINARY_DIR}/icons/kavro.xpm")
add_dependencies(icons_test icons)
add_test(NAME install.icons COMMAND icons_test)

add_test(NAME install.manpage_renders_without_warnings
  COMMAND sh ${install_tests}/manpage.sh ${CMAKE_SOURCE_DIR}/doc/kavro.6)
add_test(NAME install.desktop_entry_is_valid
  COMMAND sh ${install_tests}/desktop.sh ${CMAKE_SOURCE_DIR}/desktop/kavro.desktop)
add_test(NAME install.destdir_holds_exactly_the_files
  COMMAND sh ${install_tests}/destdir.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/install-test
          ${KAVRO_APPDEFAULTS_DIR} ${KAVRO_SCORE_DIR})
set_tests_properties(install.manpage_renders_without_warnings install.desktop_entry_is_valid
  PROPERTIES SKIP_RETURN_CODE 77)

# The package builds the whole program again from a copy of the tree: once is
# enough, so the sanitizer pass leaves it out.
if(NOT KAVRO_SANITIZE)
  add_test(NAME install.deb_holds_the_files
    COMMAND sh ${install_tests}/deb.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/deb-test)
  set_tests_properties(install.deb_holds_the_files PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()

# The manual page, the app-defaults file and the README against the resource
# table and the options that the program compiles.
add_executable(docs_test ${install_tests}/docs_test.cpp ${install_tests}/resource_table.cpp
  ${install_tests}/program.cpp ${CMAKE_SOURCE_DIR}/src/hiscore.cpp)
target_include_directories(docs_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${X11_INCLUDE_DIR}
  ${XAW3D_INCLUDE_DIR})
target_link_libraries(docs_test PRIVATE ${XAW3D_LIBRARY} ${X11_Xmu_LIB} ${X11_Xt_LIB}
  ${X11_X11_LIB} GTest::gtest GTest::gtest_main)
target_compile_definitions(docs_test PRIVATE KAVRO_SCORE_DIR="${KAVRO_SCORE_DIR}"
  KAVRO_MANPAGE="${CMAKE_SOURCE_DIR}/doc/kavro.6"
  KAVRO_APPDEFAULTS="${CMAKE_SOURCE_DIR}/app-defaults/Kavro"
  KAVRO_README="${CMAKE_SOURCE_DIR}/README.md")
add_test(NAME install.docs COMMAND docs_test)

# The real program on a private Xvfb, reading the app-defaults file and the
# full resource name of the manual page.
add_executable(appdefaults_x_test ${install_tests}/appdefaults_x_test.cpp)
target_link_libraries(appdefaults_x_test PRIVATE xharness GTest::gtest GTest::gtest_main)
target_compile_definitions(appdefaults_x_test PRIVATE
  KAVRO_APPDEFAULTS="${CMAKE_SOURCE_DIR}/app-defaults/Kavro")
gtest_discover_tests(appdefaults_x_test TEST_PREFIX install. PROPERTIES TIMEOUT 120 LABELS x11)
