# The Windows x64 application, cross-built with MinGW-w64 from the same sources: its image libraries,
# version block and manifest. Its audio device settings are the program's (QuorvelProgram.cmake).

# Debian's JUCE decodes images with the system libpng and libjpeg instead of bundled copies;
# for Windows they are static libraries that scripts/windows/third-party builds into
# QUORVEL_MINGW_PREFIX. zlib comes from Debian's MinGW package, as a static archive only, so the
# executable needs no DLL beyond Windows' own.
set(QUORVEL_MINGW_PREFIX "" CACHE PATH "Prefix of the static MinGW-w64 libpng and libjpeg")
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
find_package(ZLIB REQUIRED)
foreach(library png16 jpeg)
    set(archive "${QUORVEL_MINGW_PREFIX}/lib/lib${library}.a")
    if(NOT EXISTS "${archive}")
        message(FATAL_ERROR "${archive} is missing: build it with scripts/windows/third-party")
    endif()
    add_library(quorvel_mingw_${library} STATIC IMPORTED)
    set_target_properties(quorvel_mingw_${library} PROPERTIES
        IMPORTED_LOCATION "${archive}"
        INTERFACE_INCLUDE_DIRECTORIES "${QUORVEL_MINGW_PREFIX}/include")
endforeach()
# Whatever compiles JUCE's graphics module links these: the shared code and the plug-in test host.
add_library(quorvel_mingw_image_libraries INTERFACE)
target_link_libraries(quorvel_mingw_image_libraries INTERFACE quorvel_mingw_png16 quorvel_mingw_jpeg ZLIB::ZLIB)
target_link_libraries(QUORVEL PRIVATE quorvel_mingw_image_libraries)

# Our own resource script (version block and, for the program, its manifest) takes the place of the
# one JUCE generates for the program, which carries no manifest; JUCE's stays generated but is not
# compiled, so there is exactly one version block. JUCE gives the plug-in none: it gets ours too.
get_target_property(QUORVEL_COMPANY QUORVEL JUCE_COMPANY_NAME)
get_target_property(QUORVEL_PRODUCT QUORVEL JUCE_PRODUCT_NAME)
set(QUORVEL_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(QUORVEL_MANIFEST "${PROJECT_SOURCE_DIR}/resources/windows/QUORVEL.manifest")

# quorvel_add_windows_resources(TARGET FILETYPE [MANIFEST]): FILETYPE is VFT_APP or VFT_DLL.
function(quorvel_add_windows_resources target filetype)
    set(QUORVEL_RC_FILETYPE "${filetype}")
    set(QUORVEL_RC_MANIFEST "")
    if(ARGN STREQUAL "MANIFEST")
        set(QUORVEL_RC_MANIFEST "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${QUORVEL_MANIFEST}\"")
    endif()
    set(rc_file "${PROJECT_BINARY_DIR}/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/resources/windows/QUORVEL.rc.in" "${rc_file}" @ONLY)
    if(QUORVEL_RC_MANIFEST)
        set_source_files_properties("${rc_file}" PROPERTIES OBJECT_DEPENDS "${QUORVEL_MANIFEST}")
    endif()
    target_sources(${target} PRIVATE "${rc_file}")
    # What is shipped carries no symbol tables.
    target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-s>)
endfunction()

quorvel_add_windows_resources(QUORVEL_Standalone VFT_APP MANIFEST)
get_target_property(QUORVEL_GENERATED_DIR QUORVEL JUCE_GENERATED_SOURCES_DIRECTORY)
set_source_files_properties("${QUORVEL_GENERATED_DIR}/resources.rc" PROPERTIES HEADER_FILE_ONLY ON)
if(TARGET QUORVEL_VST3)
    quorvel_add_windows_resources(QUORVEL_VST3 VFT_DLL)
endif()
