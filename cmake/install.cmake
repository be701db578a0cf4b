# Installation the way X games install: the program under games/, its manual
# page, the app-defaults file, a desktop entry and icons.  `make install` and
# `make uninstall` in the top Makefile drive these rules.

# The X Toolkit looks for app-defaults files outside any prefix (Debian and
# most distributions: /etc/X11/app-defaults), so this place is absolute and
# does not follow CMAKE_INSTALL_PREFIX; DESTDIR still applies to it.  Set it
# to <prefix>/share/X11/app-defaults for a private installation and point
# XFILESEARCHPATH or XUSERFILESEARCHPATH there.
set(KAVRO_APPDEFAULTS_DIR "/etc/X11/app-defaults" CACHE PATH
  "Directory of the X Toolkit's app-defaults files")

# The icons are drawn from the window icon's bitmap at build time, so that the
# program, the menu and the desktop show the same picture.
add_executable(mkicons tools/mkicons.cpp)
target_include_directories(mkicons PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
set(kavro_png ${CMAKE_CURRENT_BINARY_DIR}/icons/kavro.png)
set(kavro_xpm ${CMAKE_CURRENT_BINARY_DIR}/icons/kavro.xpm)
add_custom_command(
  OUTPUT ${kavro_png} ${kavro_xpm}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons
  COMMAND mkicons ${kavro_png} ${kavro_xpm}
  DEPENDS mkicons ${CMAKE_CURRENT_SOURCE_DIR}/src/kavro.xbm
  COMMENT "Drawing the icons from src/kavro.xbm")
add_custom_target(icons ALL DEPENDS ${kavro_png} ${kavro_xpm})

# Each installed file with its place: relative places are under the prefix.
set(kavro_installed
  "doc/kavro.6|share/man/man6"
  "app-defaults/Kavro|${KAVRO_APPDEFAULTS_DIR}"
  "desktop/kavro.desktop|share/applications"
  "${kavro_png}|share/icons/hicolor/64x64/apps"
  "${kavro_xpm}|share/pixmaps")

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
