# Installation layout, desktop integration (menu entry, icons, AppStream metadata, manual pages)
# and the Debian packages. Included at the end of the top-level CMakeLists.txt, after the targets.
#
#   cmake --install BUILD --prefix P   P/bin/hushdesk, P/lib/hushline/libhushcore.so (found through
#                                      the program's run path $ORIGIN/../lib/hushline), P/share/...
#   cmake --build BUILD --target deb   BUILD/hushline_<version>_<arch>.deb and
#                                      BUILD/hushline-refserver_<version>_<arch>.deb
# scripts/package does both in a build folder of its own and checks the result with lintian.

# One home for the version: the program's own.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/core/shared/version.h HUSH_VERSION_LINE
     REGEX "kVersion = \"v[0-9.]+\"")
string(REGEX REPLACE ".*\"v([0-9.]+)\".*" "\\1" HUSH_VERSION "${HUSH_VERSION_LINE}")
if(NOT HUSH_VERSION MATCHES "^[0-9]+(\\.[0-9]+)+$")
    message(FATAL_ERROR "no version found in core/shared/version.h")
endif()
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/data/hushline.metainfo.xml HUSH_METAINFO)
if(NOT HUSH_METAINFO MATCHES "<release version=\"${HUSH_VERSION}\"")
    message(FATAL_ERROR "data/hushline.metainfo.xml has no release entry for ${HUSH_VERSION}")
endif()

# The interface's keyboard, accessibility and high-DPI tests drive the window with QTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
foreach(test_program test_ui test_hidpi)
    if(TARGET ${test_program})
        target_link_libraries(${test_program} PRIVATE Qt6::Test)
    endif()
endforeach()

set(HUSH_PRIVATE_LIBDIR lib/hushline)
set(HUSH_DESKTOP_DIR ${CMAKE_CURRENT_BINARY_DIR}/desktop)
set(HUSH_ICON_SVG ${CMAKE_CURRENT_SOURCE_DIR}/data/icons/hicolor/scalable/apps/hushline.svg)
set(HUSH_ICON_SIZES 16 22 24 32 48 64 128 256)
set(HUSH_ICO_SIZES 16 24 32 48 64 128)

# libhushcore is private to the program: it lives in its own folder and only hushdesk, through its
# relative run path, finds it. The build tree keeps CMake's absolute build run path.
set_target_properties(hushdesk PROPERTIES INSTALL_RPATH "$ORIGIN/../${HUSH_PRIVATE_LIBDIR}")
install(TARGETS hushdesk RUNTIME DESTINATION bin COMPONENT client)
install(TARGETS hushcore LIBRARY DESTINATION ${HUSH_PRIVATE_LIBDIR} NAMELINK_SKIP COMPONENT client)
if(TARGET hushline-refserver)
    install(TARGETS hushline-refserver RUNTIME DESTINATION bin COMPONENT refserver)
endif()

# A sanitizer or fuzzer build is never installed, and its programs would run under the sanitizer
# to make the manual pages.
if(HUSH_SANITIZE OR HUSH_FUZZ)
    return()
endif()

# --- generated at build time: PNG icons, Radio.ico for the working folder, manual pages ---------
find_program(RSVG_CONVERT rsvg-convert)
find_program(ICOTOOL icotool)
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(NOT RSVG_CONVERT OR NOT ICOTOOL OR NOT HELP2MAN OR NOT GZIP)
    message(WARNING "rsvg-convert, icotool, help2man or gzip missing (scripts/setup installs "
                    "them): no icons, Radio.ico or manual pages, and no installation or package")
    return()
endif()

set(HUSH_GENERATED)
set(HUSH_ICO_PNGS)
foreach(size ${HUSH_ICON_SIZES})
    set(png ${HUSH_DESKTOP_DIR}/icons/hicolor/${size}x${size}/apps/hushline.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${HUSH_DESKTOP_DIR}/icons/hicolor/${size}x${size}/apps
        COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${HUSH_ICON_SVG}
        DEPENDS ${HUSH_ICON_SVG} VERBATIM)
    list(APPEND HUSH_GENERATED ${png})
    if(size IN_LIST HUSH_ICO_SIZES)
        list(APPEND HUSH_ICO_PNGS ${png})
    endif()
endforeach()

# The demo and the performance rig copy it into the client's working folder.
set(HUSH_RADIO_ICO ${CMAKE_CURRENT_BINARY_DIR}/Radio.ico)
add_custom_command(OUTPUT ${HUSH_RADIO_ICO}
    COMMAND ${ICOTOOL} -c -o ${HUSH_RADIO_ICO} ${HUSH_ICO_PNGS}
    DEPENDS ${HUSH_ICO_PNGS} VERBATIM)
add_custom_target(hushline_radio_ico DEPENDS ${HUSH_RADIO_ICO})

# Manual pages from each program's own option table.
function(hush_manual_page program target include_file summary)
    set(PROGRAM ${program})
    set(PROGRAM_PATH $<TARGET_FILE:${target}>)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/help2man-wrapper.sh.in
                   ${HUSH_DESKTOP_DIR}/${program}-help.sh.in @ONLY)
    file(GENERATE OUTPUT ${HUSH_DESKTOP_DIR}/${program}-help.sh
         INPUT ${HUSH_DESKTOP_DIR}/${program}-help.sh.in
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    set(page ${HUSH_DESKTOP_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${HUSH_DESKTOP_DIR}/man
        COMMAND ${HELP2MAN} --no-info --section=1 --name=${summary} --include=${include_file}
                --output=${page} ${HUSH_DESKTOP_DIR}/${program}-help.sh
        COMMAND ${GZIP} -9nf ${page}
        DEPENDS ${target} ${include_file} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/help2man-wrapper.sh.in
        VERBATIM)
    set(HUSH_GENERATED ${HUSH_GENERATED} ${page}.gz PARENT_SCOPE)
endfunction()
hush_manual_page(hushdesk hushdesk ${CMAKE_CURRENT_SOURCE_DIR}/packaging/hushdesk.h2m
                 "desktop client for a remote noise-reduction service for radio listening")
if(TARGET hushline-refserver)
    hush_manual_page(hushline-refserver hushline-refserver
                     ${CMAKE_CURRENT_SOURCE_DIR}/packaging/hushline-refserver.h2m
                     "reference server for testing the Hushline client")
endif()

# Debian wants each package's change log compressed beside its copyright file.
foreach(package hushline hushline-refserver)
    set(PACKAGE ${package})
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in
                   ${HUSH_DESKTOP_DIR}/doc/${package}/changelog @ONLY)
    add_custom_command(OUTPUT ${HUSH_DESKTOP_DIR}/doc/${package}/changelog.gz
        COMMAND ${GZIP} -9nkf ${HUSH_DESKTOP_DIR}/doc/${package}/changelog
        DEPENDS ${HUSH_DESKTOP_DIR}/doc/${package}/changelog VERBATIM)
    list(APPEND HUSH_GENERATED ${HUSH_DESKTOP_DIR}/doc/${package}/changelog.gz)
endforeach()

add_custom_target(hushline_desktop_data ALL DEPENDS ${HUSH_GENERATED} hushline_radio_ico)

# --- installed data ----------------------------------------------------------------------------
foreach(size ${HUSH_ICON_SIZES})
    install(FILES ${HUSH_DESKTOP_DIR}/icons/hicolor/${size}x${size}/apps/hushline.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT client)
endforeach()
install(FILES ${HUSH_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps COMPONENT client)
install(FILES data/hushline.desktop DESTINATION share/applications COMPONENT client)
install(FILES data/hushline.metainfo.xml DESTINATION share/metainfo COMPONENT client)
install(FILES ${HUSH_DESKTOP_DIR}/man/hushdesk.1.gz DESTINATION share/man/man1 COMPONENT client)
install(FILES packaging/copyright ${HUSH_DESKTOP_DIR}/doc/hushline/changelog.gz
        DESTINATION share/doc/hushline COMPONENT client)
if(TARGET hushline-refserver)
    install(FILES ${HUSH_DESKTOP_DIR}/man/hushline-refserver.1.gz DESTINATION share/man/man1
            COMPONENT refserver)
    install(FILES packaging/copyright ${HUSH_DESKTOP_DIR}/doc/hushline-refserver/changelog.gz
            DESTINATION share/doc/hushline-refserver COMPONENT refserver)
endif()

# --- checks of the desktop files, run with the tests -------------------------------------------
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
if(DESKTOP_FILE_VALIDATE)
    add_test(NAME desktop_entry_is_valid
             COMMAND ${DESKTOP_FILE_VALIDATE} ${CMAKE_CURRENT_SOURCE_DIR}/data/hushline.desktop)
    set_tests_properties(desktop_entry_is_valid PROPERTIES LABELS desktop)
endif()
if(APPSTREAMCLI)
    # --no-net: the screenshot's address is not reachable from the build machines.
    add_test(NAME metainfo_is_valid
             COMMAND ${APPSTREAMCLI} validate --no-net --pedantic
                     ${CMAKE_CURRENT_SOURCE_DIR}/data/hushline.metainfo.xml)
    set_tests_properties(metainfo_is_valid PROPERTIES LABELS desktop)
endif()

# --- Debian packages ---------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hushline)
set(CPACK_PACKAGE_VERSION ${HUSH_VERSION})
set(CPACK_PACKAGE_VENDOR "The Hushline developers")
# A placeholder address until the project publishes one.
set(CPACK_PACKAGE_CONTACT "Hushline developers <hushline@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client)
if(TARGET hushline-refserver)
    list(APPEND CPACK_COMPONENTS_ALL refserver)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # NAME_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://hushline.net")
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME hushline)
# The window asks for "DejaVu Sans"; without it the toolkit substitutes a font.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS fonts-dejavu-core)
# CPack indents the lines after the summary and turns an empty line into " .".
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
    "desktop client for a remote radio noise-reduction service
Hushline captures a radio receiver's audio from the sound card, streams it
to noise-reduction servers that run neural-net filters, and plays the
filtered audio back blended with the original.

Its window shows a spectrogram waterfall of the last 275 seconds, on which a
click replays from that moment, a statistics graph of delay and loss, and
controls for the filter model, the blend, the volume, band-pass filters,
recordings and file playback.")
set(CPACK_DEBIAN_REFSERVER_PACKAGE_NAME hushline-refserver)
set(CPACK_DEBIAN_REFSERVER_DESCRIPTION
    "reference server for testing the Hushline client
A local server that speaks the Hushline client's login, model and audio
protocols on loopback, filters audio with a noise suppressor, writes
recordings and injects faults (delay, loss, reordering, refused logins and
more) for people who test the client against their own server.")
include(CPack)

add_custom_target(deb
    COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_CURRENT_BINARY_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS hushdesk hushline_desktop_data $<TARGET_NAME_IF_EXISTS:hushline-refserver>
    USES_TERMINAL VERBATIM)
