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

if(QUORVEL_SANITIZE)
    # JUCE's modules are compiled into the shared code, so they are checked too. Any error ends the
    # program, so that a test meeting one fails. -O1 builds quicker than -O3 and still runs fast.
    set(QUORVEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(quorvel_settings INTERFACE ${QUORVEL_SANITIZER_FLAGS} -O1 -g)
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
    set(QUORVEL_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
    target_compile_options(quorvel_settings INTERFACE ${QUORVEL_SANITIZER_FLAGS} -O1 -g)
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
    "${PROJECT_SOURCE_DIR}/source/Editor.cpp")
target_link_libraries(quorvel_program INTERFACE quorvel_settings QUORVEL_BinaryData)

# Lets another target (tests, benchmarks, tools) link the processor and editor
# with the very same JUCE configuration as the application.
function(quorvel_link_shared_code target)
    target_link_libraries(${target} PRIVATE QUORVEL)
    target_include_directories(${target} PRIVATE
        "${PROJECT_SOURCE_DIR}/source"
        $<TARGET_PROPERTY:QUORVEL,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:QUORVEL,COMPILE_DEFINITIONS>)
endfunction()
