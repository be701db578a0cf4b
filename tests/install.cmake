# Installation: the icons drawn at build time, the manual page, the desktop
# entry and the metainfo, `cmake --install` into a DESTDIR, the cleaner of
# /var/tmp against the tmpfiles.d line, the plain build of the game alone and
# the Debian package.  The scripts live in tests/install/; a test whose tool
# is missing says so and is reported as skipped.
find_package(PNG REQUIRED)
find_library(XPM_LIBRARY Xpm)
find_path(XPM_INCLUDE_DIR X11/xpm.h)
if(NOT XPM_LIBRARY OR NOT XPM_INCLUDE_DIR)
  message(FATAL_ERROR "libXpm not found: install libxpm-dev")
endif()
set(install_tests ${CMAKE_CURRENT_SOURCE_DIR}/install)

# The icons read back by a strict chunk walker, libpng and libXpm must show
# the window icon's bits.
string(REPLACE ";" "," icon_sizes "${KAVRO_ICON_SIZES}")
string(REPLACE ";" " " icon_size_words "${KAVRO_ICON_SIZES}")
add_executable(icons_test ${install_tests}/icons_test.cpp)
target_include_directories(icons_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${XPM_INCLUDE_DIR})
target_link_libraries(icons_test PRIVATE PNG::PNG ZLIB::ZLIB ${XPM_LIBRARY} GTest::gtest GTest::gtest_main)
target_compile_definitions(icons_test PRIVATE
  KAVRO_ICONS="${CMAKE_BINARY_DIR}/icons" KAVRO_ICON_SIZES=${icon_sizes})
add_dependencies(icons_test icons)
gtest_discover_tests(icons_test TEST_PREFIX install. PROPERTIES ${suite_tmp_properties})

add_test(NAME install.manpage_renders_without_warnings
  COMMAND sh ${install_tests}/manpage.sh ${CMAKE_SOURCE_DIR}/doc/kavro.6)
add_test(NAME install.desktop_entry_and_metainfo_are_valid
  COMMAND sh ${install_tests}/desktop.sh ${CMAKE_BINARY_DIR}/kavro.desktop
          ${CMAKE_SOURCE_DIR}/desktop/${KAVRO_APPSTREAM_ID}.metainfo.xml ${KAVRO_PROGRAM})
add_test(NAME install.destdir_holds_exactly_the_files
  COMMAND sh ${install_tests}/destdir.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/install-test
          ${KAVRO_APPDEFAULTS_DIR} ${KAVRO_SCORE_DIR} "${icon_size_words}" ${KAVRO_APPSTREAM_ID})
add_test(NAME install.cleaner_keeps_the_score_files
  COMMAND sh ${install_tests}/tmpfiles.sh ${CMAKE_BINARY_DIR}/tmpfiles/kavro.conf
          ${KAVRO_SCORE_DIR} ${CMAKE_BINARY_DIR}/tmpfiles-test)
set_tests_properties(install.manpage_renders_without_warnings
  install.desktop_entry_and_metainfo_are_valid install.cleaner_keeps_the_score_files
  PROPERTIES SKIP_RETURN_CODE 77)

# The package builds the whole program again from a copy of the tree, twice
# (with its tests and without; run as root, a third time as a plain user),
# `make run` sets up fresh systems of its own and builds the game there, the
# suite runs again on another, and a plain build of the game is configured
# from scratch: once is enough, so the sanitizer pass leaves them out.  The
# package's own test run leaves out these tests, so that they do not recurse.
if(NOT KAVRO_SANITIZE)
  add_test(NAME install.deb_holds_the_files
    COMMAND sh ${install_tests}/deb.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/deb-test
            "${icon_size_words}" ${KAVRO_APPSTREAM_ID})
  set_tests_properties(install.deb_holds_the_files PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800
    LABELS package)
  add_test(NAME install.dist_makes_a_source_package_that_builds
    COMMAND sh ${install_tests}/dist.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/dist-test)
  set_tests_properties(install.dist_makes_a_source_package_that_builds PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS package)
  # make run on each supported release, whatever this machine's is.
  foreach(release bookworm trixie)
    add_test(NAME install.make_run_sets_up_a_fresh_${release}
      COMMAND sh ${install_tests}/fresh.sh ${release} ${CMAKE_SOURCE_DIR}
              ${CMAKE_BINARY_DIR}/fresh-${release}-test)
    set_tests_properties(install.make_run_sets_up_a_fresh_${release} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 1800 LABELS package)
  endforeach()
  # The whole suite and the package once more on a fresh Debian 13, the
  # longest test of all, with as many jobs as the suite outside: it runs
  # first and alone, so that neither suite loads the machine under the
  # other's tests.
  add_test(NAME install.suite_and_package_pass_on_a_fresh_trixie
    COMMAND sh ${install_tests}/suite_on.sh trixie ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/suite-trixie-test)
  set_tests_properties(install.suite_and_package_pass_on_a_fresh_trixie PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 4500 COST 100000 RUN_SERIAL TRUE LABELS package)
  add_test(NAME install.plain_build_needs_only_the_game_libraries
    COMMAND sh ${install_tests}/plain_build.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/plain-test)
  set_tests_properties(install.plain_build_needs_only_the_game_libraries PROPERTIES TIMEOUT 600)
  # A cross build runs nothing it builds for the target.
  add_test(NAME install.cross_build_runs_nothing_built_for_the_target
    COMMAND sh ${install_tests}/cross_build.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/cross-test)
  set_tests_properties(install.cross_build_runs_nothing_built_for_the_target PROPERTIES TIMEOUT 600)
  # An i386 system of the test's own builds the tree and runs the rules and
  # score tests there.
  add_test(NAME install.i386_builds_and_passes_the_rules_and_score_tests
    COMMAND sh ${install_tests}/i386.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/i386-test)
  set_tests_properties(install.i386_builds_and_passes_the_rules_and_score_tests PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 1800 LABELS package)
endif()

# The manual page, the app-defaults file and the README against the resource
# table and the options that the program compiles.
add_executable(docs_test ${install_tests}/docs_test.cpp ${install_tests}/resource_table.cpp
  ${install_tests}/program.cpp ${CMAKE_SOURCE_DIR}/src/hiscore.cpp)
target_include_directories(docs_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${X11_INCLUDE_DIR}
  ${XAW3D_INCLUDE_DIR})
target_link_libraries(docs_test PRIVATE ${GAME_X_LIBRARIES} GTest::gtest GTest::gtest_main)
target_compile_definitions(docs_test PRIVATE KAVRO_SCORE_DIR="${test_score_dir}"
  KAVRO_MANPAGE="${CMAKE_SOURCE_DIR}/doc/kavro.6"
  KAVRO_APPDEFAULTS="${CMAKE_SOURCE_DIR}/app-defaults/Kavro"
  KAVRO_README="${CMAKE_SOURCE_DIR}/README.md")
add_test(NAME install.docs COMMAND docs_test)

# The real program on a private Xvfb, reading the app-defaults file and the
# full resource name of the manual page.
add_executable(appdefaults_x_test ${install_tests}/appdefaults_x_test.cpp)
target_link_libraries(appdefaults_x_test PRIVATE xharness GTest::gtest GTest::gtest_main)
target_compile_definitions(appdefaults_x_test PRIVATE
  KAVRO_APPDEFAULTS="${CMAKE_SOURCE_DIR}/app-defaults/Kavro"
  KAVRO_ONELABEL="$<TARGET_FILE:kavro-onelabel>")
add_dependencies(appdefaults_x_test kavro-onelabel)
gtest_discover_tests(appdefaults_x_test TEST_PREFIX install. PROPERTIES ${suite_tmp_properties} TIMEOUT 120 LABELS x11)
