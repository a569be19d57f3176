# 64-bit ARM (Android's arm64-v8a), with Debian's aarch64 cross compiler, run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAVELO_TRIPLET aarch64-linux-gnu)
set(TAVELO_DEBIAN_ARCH arm64)
set(TAVELO_QEMU qemu-aarch64)
set(TAVELO_PRESET arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
