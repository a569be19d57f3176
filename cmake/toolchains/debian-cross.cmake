# Shared part of the ARM toolchains: Debian's cross compiler for TAVELO_TRIPLET, the target's
# libraries from the sysroot that ./dev unpacks under build/sysroot/TAVELO_DEBIAN_ARCH, and
# qemu-user running whatever the build or CTest starts of the target's programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TAVELO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVELO_TRIPLET}-g++)

get_filename_component(tavelo_source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_SYSROOT "${tavelo_source_dir}/build/sysroot/${TAVELO_DEBIAN_ARCH}")
if(NOT EXISTS "${CMAKE_SYSROOT}/usr/lib/${TAVELO_TRIPLET}/libc.so.6")
  message(FATAL_ERROR "No ${TAVELO_DEBIAN_ARCH} sysroot in ${CMAKE_SYSROOT}: ./dev build ${TAVELO_PRESET} unpacks it")
endif()
# -L makes qemu open the target's loader and libraries inside the sysroot, falling back to the
# host's files for everything else (the build tree, test folders).
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVELO_QEMU} -L ${CMAKE_SYSROOT})

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${CMAKE_SYSROOT}/usr/lib/${TAVELO_TRIPLET}/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")

# The JNI bridge compiles against the host JDK's headers (jni.h and Linux's jni_md.h are the same
# on every architecture, sized by the compiler) and loads the target's libjvm from the sysroot.
set(tavelo_target_jvm "${CMAKE_SYSROOT}/usr/lib/jvm/java-17-openjdk-${TAVELO_DEBIAN_ARCH}/lib/server/libjvm.so")
if(EXISTS "${tavelo_target_jvm}" AND EXISTS /usr/lib/jvm/java-17-openjdk-amd64/include/jni.h)
  set(JAVA_INCLUDE_PATH /usr/lib/jvm/java-17-openjdk-amd64/include CACHE PATH "")
  set(JAVA_INCLUDE_PATH2 /usr/lib/jvm/java-17-openjdk-amd64/include/linux CACHE PATH "")
  set(JAVA_JVM_LIBRARY "${tavelo_target_jvm}" CACHE FILEPATH "")
endif()
