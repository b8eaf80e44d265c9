# The program's own code and how every build of it is compiled. The shared code of the application and
# the plug-ins (QUORVEL), the plug-in test host and the Windows cross-build all take their sources,
# definitions and flags from here; nothing else lists them.

# How the program is compiled: JUCE's settings, the platform's audio devices and the bit-exact flag.
# Every target that links the program's code links this too, so the whole program is compiled alike.
add_library(quorvel_settings INTERFACE)
target_compile_definitions(quorvel_settings INTERFACE
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_JACK=0
    JUCE_ALSA=1
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_VST3_CAN_REPLACE_VST2=0)
if(MINGW)
    # Audio device types: Windows Audio (shared, low-latency and exclusive) and DirectSound; no ASIO.
    target_compile_definitions(quorvel_settings INTERFACE
        JUCE_WASAPI=1
        JUCE_DIRECTSOUND=1
        JUCE_ASIO=0)
endif()

# The effect must be bit-exact: forbid fused multiply-add contraction everywhere.
target_compile_options(quorvel_settings INTERFACE -ffp-contract=off)

# Every binary the project builds (the application, the plug-ins, the renderer, the tests and any
# program added later) is built from here down, so it takes these two sets of flags without asking.
#
# Hardened as Debian builds its own packages: checked libc calls, stack protector, format-string
# checks, full RELRO with immediate binding, position-independent executables. The checking trees go
# without: their sanitizers check more, and _FORTIFY_SOURCE hides calls from AddressSanitizer.
if(NOT QUORVEL_SANITIZE AND NOT QUORVEL_TSAN)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    include(CheckPIESupported)
    check_pie_supported()
    # _FORTIFY_SOURCE needs an optimising build; a Debug one would only warn in every file.
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong;-Wformat;-Werror=format-security>"
        "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-D_FORTIFY_SOURCE=2>")
    if(MINGW)
        # Address-space randomisation (64-bit too) and no-execute data; the stack protector's
        # runtime links statically with the rest.
        add_link_options(-fstack-protector-strong -Wl,--dynamicbase,--nxcompat,--high-entropy-va)
    else()
        add_link_options(-Wl,-z,relro,-z,now)
    endif()
endif()

# Reproducible: the same sources give the same bytes in any folder on any day. Paths in the binaries
# (__FILE__ in assertions, debug information) name the source and build folders, the patched JUCE copy
# among them, by fixed names; the build folder's name wins where it lies inside the source folder.
# JUCE keeps __DATE__ and __TIME__ in every binary: they say the release's date instead of today's.
include(ReleaseDate)
# (Windows resource scripts take none of these. The two macros are options, not definitions: JUCE
# writes the definitions into a file for every language alike.)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=source-tree;-ffile-prefix-map=${PROJECT_BINARY_DIR}=build-tree;-Wno-builtin-macro-redefined;-D__DATE__=\"${QUORVEL_RELEASE_DAY}\";-D__TIME__=\"${QUORVEL_RELEASE_TIME}\">")
if(MINGW)
    # The linker would stamp each executable with the time it was made.
    add_link_options(-Wl,--no-insert-timestamp)
endif()

if(QUORVEL_SANITIZE)
    # JUCE's modules are compiled into the shared code, so they are checked too. Any error ends the
    # program, so that a test meeting one fails. -O1 builds quicker than -O3 and still runs fast; -g1
    # keeps the line tables that reports name files and lines with, without the rest of the debug
    # information, which costs compile time in both checking trees.
    set(QUORVEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(quorvel_settings INTERFACE ${QUORVEL_SANITIZER_FLAGS} -O1 -g1)
    target_link_options(quorvel_settings INTERFACE ${QUORVEL_SANITIZER_FLAGS})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # With clang the same objects also serve the coverage-guided fuzzers (tests/fuzz): everything is
        # instrumented for libFuzzer, and only the fuzz executables link its driver. Elsewhere the
        # instrumentation's hooks are the sanitizer runtime's empty defaults.
        set(QUORVEL_FUZZ ON)
        target_compile_options(quorvel_settings INTERFACE -fsanitize=fuzzer-no-link)
    endif()
elseif(QUORVEL_TSAN)
    # The plug-ins and the test host look for data races between the audio, message and other threads.
    # Its one test runs for seconds, so the tree is built for the quickest compile that still keeps
    # the code's shape (-Og: about 30% less than -O1 with gcc).
    set(QUORVEL_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
    target_compile_options(quorvel_settings INTERFACE ${QUORVEL_SANITIZER_FLAGS} -Og -g1)
    target_link_options(quorvel_settings INTERFACE ${QUORVEL_SANITIZER_FLAGS})
endif()

target_link_libraries(quorvel_settings INTERFACE
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

# The panel's images, compiled into the program.
juce_add_binary_data(QUORVEL_BinaryData
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES
        "${PROJECT_SOURCE_DIR}/resources/base.png"
        "${PROJECT_SOURCE_DIR}/resources/dots.png"
        "${PROJECT_SOURCE_DIR}/resources/d808_7px.png")
set_target_properties(QUORVEL_BinaryData PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The program's sources, compiled into each target that links this beside that target's own JUCE
# modules: the shared code QUORVEL, or the plug-in test host with JUCE's hosting built in.
add_library(quorvel_program INTERFACE)
target_sources(quorvel_program INTERFACE
    "${PROJECT_SOURCE_DIR}/source/PluginProcessor.cpp"
    "${PROJECT_SOURCE_DIR}/source/StateGuard.cpp"
    "${PROJECT_SOURCE_DIR}/source/RealtimeAudioThread.cpp"
    "${PROJECT_SOURCE_DIR}/source/SettingsGuard.cpp"
    "${PROJECT_SOURCE_DIR}/source/FileGuard.cpp"
    "${PROJECT_SOURCE_DIR}/source/FactorySoundFiles.cpp"
    "${PROJECT_SOURCE_DIR}/source/SettingsLock.cpp"
    "${PROJECT_SOURCE_DIR}/source/TextGuard.cpp"
    "${PROJECT_SOURCE_DIR}/source/Editor.cpp")
target_link_libraries(quorvel_program INTERFACE quorvel_settings QUORVEL_BinaryData)

# Compiles the given source files of a test tool, never shipped, for debugging (-Og): with gcc that
# takes about 60% of the time -O3 does (JUCE's modules), and the tools run about as fast. The
# checking trees compile everything alike, at their own level. Source properties belong to the folder
# whose targets compile them, so call it from that folder.
function(quorvel_compile_for_testing)
    if(NOT QUORVEL_SANITIZE AND NOT QUORVEL_TSAN)
        set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -Og)
    endif()
endfunction()

# Lets another target (tests, benchmarks, tools) link the processor and editor
# with the very same JUCE configuration as the application.
function(quorvel_link_shared_code target)
    target_link_libraries(${target} PRIVATE QUORVEL)
    target_include_directories(${target} PRIVATE
        "${PROJECT_SOURCE_DIR}/source"
        $<TARGET_PROPERTY:QUORVEL,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:QUORVEL,COMPILE_DEFINITIONS>)
endfunction()
