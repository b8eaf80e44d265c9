# Debian's JUCE 7.0.5 with the project's own fixes: the modules the program uses are copied from the
# installed package into the build tree, the patch files in cmake/juce-patches/ are applied to the
# copy in name order, and every target (the application, the plug-ins, the test host, the tools, the
# sanitizer tree and the Windows cross-build) compiles JUCE from that copy. It takes the place of
# find_package(JUCE): JUCE's own CMake code (juce_add_plugin and the rest) is used unchanged.
#
# The copy is made again only when the installed JUCE or a patch file changes, and then only the
# files whose contents changed are replaced: re-configuring keeps the copy's timestamps, and make and
# ccache keep their work.

# The modules the program compiles; another one must be added here before a target can link it.
set(QUORVEL_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils
    juce_audio_plugin_client juce_dsp)
# Another folder (an empty one, or one without a patch) builds JUCE without those fixes, to show what
# a fix changes.
set(QUORVEL_JUCE_PATCHES_DIR "${CMAKE_CURRENT_LIST_DIR}/juce-patches" CACHE PATH "Folder of the patch files applied to JUCE")

# JUCE's package files belong to the build machine, also when cross-building (scripts/build-windows
# names them in JUCE_DIR).
find_file(QUORVEL_JUCE_CONFIG JUCEConfig.cmake
    HINTS "${JUCE_DIR}"
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake /usr/lib/x86_64-linux-gnu/cmake /usr/lib/cmake
    PATH_SUFFIXES JUCE-7.0.5
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUORVEL_JUCE_CONFIG)
    message(FATAL_ERROR "JUCE 7.0.5 is not installed: install Debian's juce-modules-source (scripts/deps)")
endif()
get_filename_component(QUORVEL_JUCE_CMAKE_DIR "${QUORVEL_JUCE_CONFIG}" DIRECTORY)

# Where the package keeps its modules and its juceaide, as its own configuration file says.
file(READ "${QUORVEL_JUCE_CONFIG}" juce_config)
string(REGEX MATCH "set\\(JUCE_MODULES_DIR \"([^\"]+)\"" found "${juce_config}")
set(QUORVEL_JUCE_SOURCE_MODULES_DIR "${CMAKE_MATCH_1}")
string(REGEX MATCH "IMPORTED_LOCATION \"([^\"]+)\"" found "${juce_config}")
set(QUORVEL_JUCEAIDE "${CMAKE_MATCH_1}")
if(NOT IS_DIRECTORY "${QUORVEL_JUCE_SOURCE_MODULES_DIR}" OR NOT EXISTS "${QUORVEL_JUCEAIDE}")
    message(FATAL_ERROR "${QUORVEL_JUCE_CONFIG} names no JUCE modules folder or juceaide that exists")
endif()

# The copy is current when it was made from these very files: JUCE's package configuration, the
# time of each module's header (a new package changes them all), and each patch's contents.
file(GLOB QUORVEL_JUCE_PATCHES "${QUORVEL_JUCE_PATCHES_DIR}/*.patch")
list(SORT QUORVEL_JUCE_PATCHES)
file(SHA256 "${QUORVEL_JUCE_CONFIG}" hash)
set(juce_fingerprint "${QUORVEL_JUCE_CONFIG}: ${hash}\nmodules: ${QUORVEL_JUCE_MODULES}\n")
foreach(module IN LISTS QUORVEL_JUCE_MODULES)
    set(header "${QUORVEL_JUCE_SOURCE_MODULES_DIR}/${module}/${module}.h")
    if(NOT EXISTS "${header}")
        message(FATAL_ERROR "JUCE module ${module} is missing from ${QUORVEL_JUCE_SOURCE_MODULES_DIR}")
    endif()
    file(TIMESTAMP "${header}" stamp "%s" UTC)
    string(APPEND juce_fingerprint "${module}: ${stamp}\n")
endforeach()
foreach(patch IN LISTS QUORVEL_JUCE_PATCHES)
    file(SHA256 "${patch}" hash)
    get_filename_component(name "${patch}" NAME)
    string(APPEND juce_fingerprint "${name}: ${hash}\n")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUORVEL_JUCE_PATCHES} "${QUORVEL_JUCE_PATCHES_DIR}")

set(QUORVEL_JUCE_COPY "${CMAKE_BINARY_DIR}/juce")
set(QUORVEL_JUCE_MODULES_DIR "${QUORVEL_JUCE_COPY}/modules")
set(juce_stamp "${QUORVEL_JUCE_COPY}/patched.txt")
set(previous_fingerprint "")
if(EXISTS "${juce_stamp}")
    file(READ "${juce_stamp}" previous_fingerprint)
endif()
if(NOT previous_fingerprint STREQUAL juce_fingerprint)
    find_program(QUORVEL_PATCH_PROGRAM patch)
    if(NOT QUORVEL_PATCH_PROGRAM)
        message(FATAL_ERROR "The program patch is needed to build JUCE with the project's fixes (scripts/deps)")
    endif()
    message(STATUS "Copying JUCE's modules into ${QUORVEL_JUCE_MODULES_DIR} and applying ${QUORVEL_JUCE_PATCHES_DIR}")
    # The stamp goes first: whatever stops this leaves the copy to be made again next time.
    file(REMOVE "${juce_stamp}")
    set(staging "${QUORVEL_JUCE_COPY}/staging")
    file(REMOVE_RECURSE "${staging}")
    file(MAKE_DIRECTORY "${staging}")
    foreach(module IN LISTS QUORVEL_JUCE_MODULES)
        # file(COPY) keeps the installed files' times: unpatched files look as old as they are.
        file(COPY "${QUORVEL_JUCE_SOURCE_MODULES_DIR}/${module}" DESTINATION "${staging}")
    endforeach()
    foreach(patch IN LISTS QUORVEL_JUCE_PATCHES)
        # Every line of context must match (no fuzz): a patch written for other code must not
        # land somewhere near. --forward refuses a patch that looks applied already, and a failed
        # hunk leaves no reject file behind.
        execute_process(
            COMMAND "${QUORVEL_PATCH_PROGRAM}" -p1 --fuzz=0 --forward --batch --no-backup-if-mismatch -r - -i "${patch}"
            WORKING_DIRECTORY "${staging}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "The JUCE patch ${patch} does not apply to ${QUORVEL_JUCE_SOURCE_MODULES_DIR}:\n"
                "${output}\nUpdate or remove the patch (see the comment at its top).")
        endif()
    endforeach()

    if(NOT EXISTS "${QUORVEL_JUCE_MODULES_DIR}")
        file(RENAME "${staging}" "${QUORVEL_JUCE_MODULES_DIR}")
    else()
        # Only files whose contents changed are replaced, so that make rebuilds only what uses them.
        file(GLOB_RECURSE staged RELATIVE "${staging}" "${staging}/*")
        file(GLOB_RECURSE copied RELATIVE "${QUORVEL_JUCE_MODULES_DIR}" "${QUORVEL_JUCE_MODULES_DIR}/*")
        list(REMOVE_ITEM copied ${staged})
        foreach(gone IN LISTS copied)
            file(REMOVE "${QUORVEL_JUCE_MODULES_DIR}/${gone}")
        endforeach()
        foreach(file IN LISTS staged)
            get_filename_component(folder "${QUORVEL_JUCE_MODULES_DIR}/${file}" DIRECTORY)
            file(MAKE_DIRECTORY "${folder}")
            file(COPY_FILE "${staging}/${file}" "${QUORVEL_JUCE_MODULES_DIR}/${file}" ONLY_IF_DIFFERENT)
        endforeach()
        file(REMOVE_RECURSE "${staging}")
    endif()
    file(WRITE "${juce_stamp}" "${juce_fingerprint}")
endif()

# What JUCE's own package configuration does, from the copy.
include("${QUORVEL_JUCE_CMAKE_DIR}/LV2_HELPER.cmake")
if(NOT TARGET juce::juceaide)
    add_executable(juce::juceaide IMPORTED)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${QUORVEL_JUCEAIDE}")
endif()
set(JUCE_MODULES_DIR "${QUORVEL_JUCE_MODULES_DIR}" CACHE INTERNAL "The path to JUCE modules")
include("${QUORVEL_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake")
include("${QUORVEL_JUCE_CMAKE_DIR}/JUCEUtils.cmake")
foreach(module IN LISTS QUORVEL_JUCE_MODULES)
    juce_add_module("${QUORVEL_JUCE_MODULES_DIR}/${module}" ALIAS_NAMESPACE juce)
endforeach()
