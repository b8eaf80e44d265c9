# The factory sounds: resources/factory-sounds.json, written at build time by quorvel-factory-sounds
# (a program built from the processor itself) as state files for the application and the renderer,
# VST3 preset files, and LV2 presets inside the LV2 bundle. Installed on Linux:
#   <prefix>/share/quorvel/factory-sounds/<Name>.quorvel            (component application)
#   <prefix>/share/vst3/presets/QUORVEL/QUORVEL/<Name>.vstpreset    (component plugins)
#   <prefix>/lib/lv2/QUORVEL.lv2/factory-sounds.ttl                 (component plugins, with the bundle)

# Reading the data file and writing each format: compiled into the generator and the unit tests with
# the program's JUCE, and into the plug-in test host beside its JUCE with hosting.
add_library(quorvel_factory_sounds_code INTERFACE)
target_sources(quorvel_factory_sounds_code INTERFACE "${PROJECT_SOURCE_DIR}/tools/factory-sounds/FactorySounds.cpp")
target_include_directories(quorvel_factory_sounds_code INTERFACE "${PROJECT_SOURCE_DIR}/tools/factory-sounds")

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    # The generator has to run on the build machine, or under an emulator there (the arm64 build). Its
    # files are the same bytes on every system, so a Windows release takes them from the Linux build
    # (scripts/package).
    return()
endif()

set(QUORVEL_FACTORY_SOUNDS_DATA "${PROJECT_SOURCE_DIR}/resources/factory-sounds.json")
set(QUORVEL_FACTORY_SOUNDS_DIR "${PROJECT_BINARY_DIR}/factory-sounds")

add_executable(quorvel-factory-sounds "${PROJECT_SOURCE_DIR}/tools/factory-sounds/main.cpp")
quorvel_link_shared_code(quorvel-factory-sounds)
target_link_libraries(quorvel-factory-sounds PRIVATE quorvel_factory_sounds_code)

set(generator_arguments "${QUORVEL_FACTORY_SOUNDS_DATA}" "${QUORVEL_FACTORY_SOUNDS_DIR}")
set(generator_depends "${QUORVEL_FACTORY_SOUNDS_DATA}" quorvel-factory-sounds)
if(TARGET QUORVEL_LV2)
    list(APPEND generator_arguments --lv2-bundle "$<TARGET_FILE_DIR:QUORVEL_LV2>" --lv2-uri "${QUORVEL_LV2URI}")
    # Depending on the plug-in target also reruns the generator whenever the plug-in is relinked, as
    # JUCE then writes the bundle's manifest afresh, without the presets.
    list(APPEND generator_depends QUORVEL_LV2)
endif()
set(stamp "${QUORVEL_FACTORY_SOUNDS_DIR}/written.stamp")
add_custom_command(OUTPUT "${stamp}"
    COMMAND quorvel-factory-sounds ${generator_arguments}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${generator_depends}
    COMMENT "Writing the factory sounds"
    VERBATIM)
add_custom_target(quorvel_factory_sounds ALL DEPENDS "${stamp}")

include(GNUInstallDirs)
# Where Linux programs keep shared data, and where VST3 hosts look for a plug-in's presets:
# <data>/vst3/presets/<company>/<plug-in>.
get_target_property(company QUORVEL JUCE_COMPANY_NAME)
get_target_property(product QUORVEL JUCE_PRODUCT_NAME)
set(QUORVEL_STATE_FILES_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/quorvel/factory-sounds"
    CACHE STRING "Folder of the factory sounds' state files, relative to the prefix")
set(QUORVEL_VST3_PRESETS_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/vst3/presets/${company}/${product}"
    CACHE STRING "Folder of the factory sounds' VST3 presets, relative to the prefix")
install(DIRECTORY "${QUORVEL_FACTORY_SOUNDS_DIR}/state/"
    DESTINATION "${QUORVEL_STATE_FILES_INSTALL_DIR}" COMPONENT application)
if(TARGET QUORVEL_VST3)
    install(DIRECTORY "${QUORVEL_FACTORY_SOUNDS_DIR}/vst3/"
        DESTINATION "${QUORVEL_VST3_PRESETS_INSTALL_DIR}" COMPONENT plugins)
endif()
