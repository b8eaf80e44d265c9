# What a release installs besides the plug-in bundles: the application icons (drawn by the artwork
# program at build time, for both systems) and, on Linux, the programs, desktop entry, AppStream
# metainfo and manual pages under the install prefix. scripts/package turns an install of these into
# the Debian package and packs the Windows build into its zip and installer.
if(QUORVEL_SANITIZE)
    return()
endif()

set(QUORVEL_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/scripts/packaging")
set(QUORVEL_ICON_DIR "${PROJECT_BINARY_DIR}/icons")

# hicolor/<N>x<N>/apps/quorvel.png for the Linux desktop, quorvel.ico for the Windows installer.
add_custom_command(
    OUTPUT "${QUORVEL_ICON_DIR}/quorvel.ico"
    COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/tools/draw_panel.py" --icons "${QUORVEL_ICON_DIR}"
    DEPENDS "${PROJECT_SOURCE_DIR}/tools/draw_panel.py"
    COMMENT "Drawing the application icons"
    VERBATIM)
add_custom_target(quorvel_icons ALL DEPENDS "${QUORVEL_ICON_DIR}/quorvel.ico")

if(MINGW)
    return()
endif()

include(GNUInstallDirs)
set(linux_dir "${QUORVEL_PACKAGING_DIR}/linux")

# The AppStream release date, QUORVEL_RELEASE_DATE, is the changelog's (ReleaseDate.cmake).

set(VERSION "${QUORVEL_VERSION}")
set(generated "${PROJECT_BINARY_DIR}/packaging")
configure_file("${linux_dir}/urn.quorvel.quorvel.metainfo.xml.in" "${generated}/urn.quorvel.quorvel.metainfo.xml" @ONLY)
foreach(page quorvel.1 quorvel-render.1 quorvel-sound.1)
    configure_file("${linux_dir}/${page}" "${generated}/${page}" @ONLY)
endforeach()

# The application is `quorvel` on the PATH, the name the desktop entry starts.
install(PROGRAMS "$<TARGET_FILE:QUORVEL_Standalone>"
    DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME quorvel COMPONENT application)
install(TARGETS quorvel-render quorvel-sound RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT application)
install(FILES "${linux_dir}/quorvel.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT application)
install(FILES "${generated}/urn.quorvel.quorvel.metainfo.xml"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT application)
install(FILES "${generated}/quorvel.1" "${generated}/quorvel-render.1" "${generated}/quorvel-sound.1"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT application)
install(DIRECTORY "${QUORVEL_ICON_DIR}/hicolor"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons" COMPONENT application)
