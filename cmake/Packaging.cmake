# Desktop integration, man pages, bash completion and the Debian package (cpack -G DEB, or
# scripts/package.sh). Included from the top-level CMakeLists.txt after the programs.

# The programs the package ships; each gets a man page (from its --help and
# packaging/man/<program>.h2m) and the bash completion (which reads the same --help, written
# from the program's option table, for its options and their values). A new program is one more name here
# (and its file types in GIZLOVA_MIME_TYPES when the window opens them).
set(GIZLOVA_PACKAGED_PROGRAMS gizlova gizlova-batch gizlova-detect gizlova-video)
set(_programs)
foreach(program IN LISTS GIZLOVA_PACKAGED_PROGRAMS)
  if(TARGET ${program})
    list(APPEND _programs ${program})
  endif()
endforeach()
set(GIZLOVA_PACKAGED_PROGRAMS ${_programs})
list(JOIN GIZLOVA_PACKAGED_PROGRAMS " " GIZLOVA_PACKAGED_PROGRAMS_TEXT)

# The application id names the desktop entry, the icons and the AppStream metainfo.
set(GIZLOVA_APP_ID "io.github.gizlova.Gizlova")
set(GIZLOVA_HOMEPAGE "https://github.com/gizlova/gizlova")
set(GIZLOVA_SCREENSHOT_BASE "https://raw.githubusercontent.com/gizlova/gizlova/main/docs")
set(GIZLOVA_MAINTAINER "Gizlova developers <gizlova@users.noreply.github.com>")
set(GIZLOVA_LICENSE "LicenseRef-proprietary")
set(GIZLOVA_LICENSE_NOTE "No licence has been granted for Gizlova's own files; all rights reserved.")
set(GIZLOVA_RELEASE_DATE "2026-12-14")
set(GIZLOVA_RELEASE_DATE_RFC2822 "Mon, 14 Dec 2026 12:00:00 +0000")
# Every photo and video type the window opens (a video opens in its preview).
set(GIZLOVA_MIME_TYPES
    "image/png;image/jpeg;image/bmp;image/gif;image/webp;video/mp4;video/quicktime;video/x-matroska;video/x-msvideo;video/webm;video/x-m4v;")
set(GIZLOVA_ICON_SIZES 16 22 24 32 48 64 128)

target_compile_definitions(gizlova PRIVATE GIZLOVA_APP_ID="${GIZLOVA_APP_ID}")

set(_pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(_pkg_out ${CMAKE_BINARY_DIR}/packaging)

configure_file(${_pkg_src}/gizlova.desktop.in ${_pkg_out}/${GIZLOVA_APP_ID}.desktop @ONLY)
set(GIZLOVA_METAINFO_BINARIES "")
foreach(program IN LISTS GIZLOVA_PACKAGED_PROGRAMS)
  string(APPEND GIZLOVA_METAINFO_BINARIES "    <binary>${program}</binary>\n")
endforeach()
configure_file(${_pkg_src}/gizlova.metainfo.xml.in ${_pkg_out}/${GIZLOVA_APP_ID}.metainfo.xml @ONLY)
configure_file(${_pkg_src}/gizlova.bash-completion.in ${_pkg_out}/gizlova.bash-completion @ONLY)
configure_file(${_pkg_src}/copyright.in ${_pkg_out}/copyright @ONLY)
configure_file(${_pkg_src}/changelog.in ${_pkg_out}/changelog @ONLY)

install(FILES ${_pkg_out}/${GIZLOVA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg_out}/${GIZLOVA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(program IN LISTS GIZLOVA_PACKAGED_PROGRAMS)
  install(FILES ${_pkg_out}/gizlova.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()
install(FILES ${_pkg_out}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/gizlova)

# Icons: every hicolor size scaled at build time from the one picture resources/gizlova.png.
add_executable(gizlova_make_icons ${_pkg_src}/make_icons.cpp)
target_link_libraries(gizlova_make_icons PRIVATE Qt6::Gui)
set_target_properties(gizlova_make_icons PROPERTIES EXCLUDE_FROM_ALL ON)
set(_icons)
foreach(size IN LISTS GIZLOVA_ICON_SIZES)
  list(APPEND _icons ${_pkg_out}/icons/${size}x${size}/apps/${GIZLOVA_APP_ID}.png)
endforeach()
set(_run_tool ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen)
# Sanitizer builds are for the tests, not for shipping: there the icons and man pages (which run
# the sanitized programs) are made only on request (target gizlova_packaging_files).
if(GIZLOVA_SANITIZE OR GIZLOVA_TSAN)
  set(_packaging_in_all)
else()
  set(_packaging_in_all ALL)
endif()
add_custom_command(OUTPUT ${_icons}
  COMMAND ${_run_tool} $<TARGET_FILE:gizlova_make_icons> ${CMAKE_SOURCE_DIR}/resources/gizlova.png
          ${_pkg_out}/icons ${GIZLOVA_APP_ID} ${GIZLOVA_ICON_SIZES}
  DEPENDS gizlova_make_icons ${CMAKE_SOURCE_DIR}/resources/gizlova.png
  COMMENT "Scaling the application icon")
install(DIRECTORY ${_pkg_out}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor OPTIONAL)

# Gzipped as Debian ships them, with no time stamp so rebuilds give the same bytes.
find_program(GIZLOVA_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${_pkg_out}/changelog.gz
  COMMAND ${GIZLOVA_GZIP} -9nc ${_pkg_out}/changelog > ${_pkg_out}/changelog.gz
  DEPENDS ${_pkg_out}/changelog)
install(FILES ${_pkg_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/gizlova OPTIONAL)

# Man pages from each program's own --help (help2man) with its extra sections.
find_program(GIZLOVA_HELP2MAN help2man)
set(_man_pages)
if(GIZLOVA_HELP2MAN)
  foreach(program IN LISTS GIZLOVA_PACKAGED_PROGRAMS)
    set(page ${_pkg_out}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg_out}/man
      COMMAND ${_run_tool} ${GIZLOVA_HELP2MAN} --no-info --section=1 --locale=C.UTF-8
              --include=${_pkg_src}/man/${program}.h2m --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${GIZLOVA_GZIP} -9nf ${page}
      DEPENDS ${program} ${_pkg_src}/man/${program}.h2m
      COMMENT "Writing the man page of ${program}")
    list(APPEND _man_pages ${page}.gz)
  endforeach()
  install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
else()
  message(WARNING "help2man was not found (Debian package help2man): no man pages")
endif()
add_custom_target(gizlova_packaging_files ${_packaging_in_all} DEPENDS ${_icons} ${_man_pages} ${_pkg_out}/changelog.gz)

# The Debian package: gizlova_<version>_<arch>.deb, made from what is built. Packaging does
# not build everything first (tests and benchmarks are not in the package), so the suite's
# package test never rebuilds under the tests that are running.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gizlova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Gizlova")
set(CPACK_PACKAGE_CONTACT "${GIZLOVA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "face anonymiser for photos")
set(CPACK_PACKAGE_DESCRIPTION
"Gizlova finds the faces in a photo and anonymises them before it is shared:
a Gaussian blur, pixelation, a black box, a solid colour or an emoji over
each face. Missed faces can be drawn by hand. The interface is in Turkish.
.
The package also contains gizlova-batch, which anonymises folders of photos
from the command line, gizlova-detect, which prints the faces' boxes, and
gizlova-video, which anonymises the faces in footage and keeps its sound.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${GIZLOVA_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: the cascades read from opencv-data, the emoji font, Qt's
# Turkish translations, the window-system and image-format plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "opencv-data, fonts-noto-color-emoji, qt6-translations-l10n, qt6-qpa-plugins, qt6-image-formats-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
