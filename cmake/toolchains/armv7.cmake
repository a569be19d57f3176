# 32-bit ARM, ARMv7 with hard-float VFP (Android's armeabi-v7a), with Debian's armhf cross
# compiler, run under qemu-arm. char is unsigned and long, size_t and pointers are 32 bits here.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TAVELO_TRIPLET arm-linux-gnueabihf)
set(TAVELO_DEBIAN_ARCH armhf)
set(TAVELO_QEMU qemu-arm)
set(TAVELO_PRESET armv7)
# 64-bit file offsets, as Android's own stat has on 32-bit ARM: without them stat() fails on a
# file of 2 GiB or more, or with an inode number above 32 bits, and the file looks missing.
set(CMAKE_CXX_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
