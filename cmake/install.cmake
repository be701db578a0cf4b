# Installation the way X games install: the program under games/, its manual
# page, the app-defaults file with its two customisations beside it (the
# toolkit finds them as %N%C), a desktop entry with its icons and AppStream
# metainfo, and the tmpfiles.d line that keeps the score files.  `make install` and
# `make uninstall` in the top Makefile drive these rules.

# The X Toolkit looks for app-defaults files outside any prefix (Debian and
# most distributions: /etc/X11/app-defaults), so this place is absolute and
# does not follow CMAKE_INSTALL_PREFIX; DESTDIR still applies to it.  Set it
# to <prefix>/share/X11/app-defaults for a private installation and point
# XFILESEARCHPATH or XUSERFILESEARCHPATH there.
set(KAVRO_APPDEFAULTS_DIR "/etc/X11/app-defaults" CACHE PATH
  "Directory of the X Toolkit's app-defaults files")

# The icons are drawn from the window icon's bitmap at build time, so that the
# program, the menu and the desktop show the same picture: a PNG for each
# size that desktops ask for, a scalable SVG and the XPM of window-manager
# menus.
set(KAVRO_ICON_SIZES 16 24 32 48 64 128 256)
# The icon maker runs during the build, so it is built for the machine that
# builds.  In a cross build that is not the target: there it is compiled by
# the building machine's own compiler (CXX_FOR_BUILD, or c++ on the PATH)
# with the flags meant for it (CPPFLAGS_FOR_BUILD, CXXFLAGS_FOR_BUILD and
# LDFLAGS_FOR_BUILD, as dpkg-buildflags gives them) and that machine's
# zlib.
if(CMAKE_CROSSCOMPILING)
  if(DEFINED ENV{CXX_FOR_BUILD})
    set(build_cxx_default $ENV{CXX_FOR_BUILD})
  else()
    find_program(build_cxx_default NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH)
  endif()
  set(KAVRO_BUILD_CXX ${build_cxx_default} CACHE STRING
    "Compiler of the building machine, for the icon maker that the build runs")
  if(NOT KAVRO_BUILD_CXX)
    message(FATAL_ERROR "No compiler of the building machine for the icon maker: set CXX_FOR_BUILD")
  endif()
  foreach(flags CPPFLAGS CXXFLAGS LDFLAGS)
    separate_arguments(${flags}_for_build UNIX_COMMAND "$ENV{${flags}_FOR_BUILD}")
  endforeach()
  set(mkicons ${CMAKE_CURRENT_BINARY_DIR}/mkicons)
  add_custom_command(
    OUTPUT ${mkicons}
    COMMAND ${KAVRO_BUILD_CXX} -std=c++17 -O2 -Wall -Wextra ${CPPFLAGS_for_build} ${CXXFLAGS_for_build}
            -I${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tools/mkicons.cpp
            ${LDFLAGS_for_build} -lz -o ${mkicons}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/mkicons.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/kavro.xbm
    COMMENT "Building the icon maker for the building machine"
    VERBATIM)
else()
  find_package(ZLIB REQUIRED)
  add_executable(mkicons tools/mkicons.cpp)
  target_include_directories(mkicons PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(mkicons PRIVATE ZLIB::ZLIB)
  set(mkicons mkicons)
endif()
set(kavro_icons ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(kavro_icon_files ${kavro_icons}/scalable/kavro.svg ${kavro_icons}/kavro.xpm)
# Software centres know the game by this AppStream id, made from the
# project's domain c-seed-d145adb4.example.
set(KAVRO_APPSTREAM_ID example.c_seed_d145adb4.kavro)

# Each installed file with its place: relative places are under the prefix.
set(kavro_installed
  "doc/kavro.6|share/man/man6"
  "app-defaults/Kavro|${KAVRO_APPDEFAULTS_DIR}"
  "app-defaults/Kavro-hidpi|${KAVRO_APPDEFAULTS_DIR}"
  "app-defaults/Kavro-dark|${KAVRO_APPDEFAULTS_DIR}"
  "${CMAKE_CURRENT_BINARY_DIR}/kavro.desktop|share/applications"
  "desktop/${KAVRO_APPSTREAM_ID}.metainfo.xml|share/metainfo"
  "${CMAKE_CURRENT_BINARY_DIR}/tmpfiles/kavro.conf|lib/tmpfiles.d"
  "${kavro_icons}/scalable/kavro.svg|share/icons/hicolor/scalable/apps"
  "${kavro_icons}/kavro.xpm|share/pixmaps")
foreach(size ${KAVRO_ICON_SIZES})
  list(APPEND kavro_icon_files ${kavro_icons}/${size}x${size}/kavro.png)
  list(APPEND kavro_installed
    "${kavro_icons}/${size}x${size}/kavro.png|share/icons/hicolor/${size}x${size}/apps")
endforeach()
add_custom_command(
  OUTPUT ${kavro_icon_files}
  COMMAND ${mkicons} ${kavro_icons} ${KAVRO_ICON_SIZES}
  DEPENDS ${mkicons} ${CMAKE_CURRENT_SOURCE_DIR}/src/kavro.xbm
  COMMENT "Drawing the icons from src/kavro.xbm")
add_custom_target(icons ALL DEPENDS ${kavro_icon_files})

# The menu starts the program by its full path, as /usr/games is not on
# every session's PATH.
set(KAVRO_PROGRAM ${CMAKE_INSTALL_PREFIX}/games/kavro)
configure_file(desktop/kavro.desktop.in kavro.desktop @ONLY)
# systemd-tmpfiles is told to spare the score files when it cleans their
# directory of old files.
configure_file(desktop/kavro-tmpfiles.conf.in tmpfiles/kavro.conf @ONLY)

install(TARGETS kavro RUNTIME DESTINATION games)
set(kavro_uninstall "games/kavro")
foreach(entry ${kavro_installed})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 file)
  list(GET entry 1 place)
  if(NOT IS_ABSOLUTE ${file})
    set(file ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endif()
  install(FILES ${file} DESTINATION ${place})
  get_filename_component(base ${file} NAME)
  list(APPEND kavro_uninstall "${place}/${base}")
endforeach()

# CMake has no uninstall of its own.  This one removes exactly the files above,
# under the prefix and DESTDIR in force when it runs, and leaves directories,
# which other programs share, in place.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/kavro_uninstall.cmake
  "set(files \"${kavro_uninstall}\")\n"
  [=[
if(NOT PREFIX)
  message(FATAL_ERROR "kavro_uninstall.cmake: give -DPREFIX=<prefix>")
endif()
foreach(file ${files})
  if(NOT IS_ABSOLUTE ${file})
    set(file ${PREFIX}/${file})
  endif()
  set(file "$ENV{DESTDIR}${file}")
  if(EXISTS ${file} OR IS_SYMLINK ${file})
    message(STATUS "Removing: ${file}")
    file(REMOVE ${file})
  else()
    message(STATUS "Not installed: ${file}")
  endif()
endforeach()
]=])
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DPREFIX=${CMAKE_INSTALL_PREFIX}
          -P ${CMAKE_CURRENT_BINARY_DIR}/kavro_uninstall.cmake
  COMMENT "Removing the installed files of kavro")
