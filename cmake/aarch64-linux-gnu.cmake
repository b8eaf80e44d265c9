# Cross-compiles for 64-bit Arm Linux (Debian arm64: Raspberry Pi 4/5 and other boards) with Debian's
# cross toolchain. The C library and libstdc++ it links are the toolchain's (/usr/aarch64-linux-gnu);
# every other arm64 library and header comes from QUORVEL_ARM64_SYSROOT, a folder of unpacked arm64 packages
# (scripts/build-arm64 makes it), so that the build machine's own packages stay as they are.
# Programs built here run under qemu's user-mode emulation, which is how the build runs its own
# generators (the LV2 manifest, the factory sounds) and the tests run the arm64 binaries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QUORVEL_ARM64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QUORVEL_ARM64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVEL_ARM64_TRIPLE}-g++)

if(NOT QUORVEL_ARM64_SYSROOT)
    message(FATAL_ERROR "QUORVEL_ARM64_SYSROOT must name the folder of unpacked arm64 packages (scripts/build-arm64)")
endif()
# CMake's compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_ARM64_SYSROOT)
set(QUORVEL_ARM64_LIBRARY_DIR "${QUORVEL_ARM64_SYSROOT}/usr/lib/${QUORVEL_ARM64_TRIPLE}")

set(CMAKE_FIND_ROOT_PATH "${QUORVEL_ARM64_SYSROOT}" /usr/${QUORVEL_ARM64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# JUCE's package files and its juceaide tool belong to the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The cross compiler searches only its own headers and libraries; the unpacked ones join them. The
# libraries' own dependencies are found in the same folder when linking.
set(include_flags "-isystem ${QUORVEL_ARM64_SYSROOT}/usr/include/${QUORVEL_ARM64_TRIPLE} -isystem ${QUORVEL_ARM64_SYSROOT}/usr/include")
set(CMAKE_C_FLAGS_INIT "${include_flags}")
set(CMAKE_CXX_FLAGS_INIT "${include_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${QUORVEL_ARM64_LIBRARY_DIR} -Wl,-rpath-link,${QUORVEL_ARM64_LIBRARY_DIR}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")

# pkg-config reads the arm64 packages' files and prefixes their paths with the folder.
set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEL_ARM64_LIBRARY_DIR}/pkgconfig:${QUORVEL_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QUORVEL_ARM64_SYSROOT}")
set(ENV{PKG_CONFIG_PATH} "")

# The folder holds the arm64 C library too, so that it is a whole root for the emulated programs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "${QUORVEL_ARM64_SYSROOT}")
