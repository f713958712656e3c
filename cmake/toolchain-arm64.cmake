# Builds vocast for Debian's arm64 with its cross compiler (package g++-aarch64-linux-gnu):
#   cmake -S . -B build-arm64 --toolchain cmake/toolchain-arm64.cmake
# The libraries of the tests come from Debian's multiarch packages (libgtest-dev:arm64 ...).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The tests run under qemu-user with the arm64 C library of the multiarch packages, the one the
# other arm64 libraries were built with (libc6:arm64 in /lib). The cross compiler's own copy in
# /usr/aarch64-linux-gnu (qemu's -L /usr/aarch64-linux-gnu) is an older build whose loader does not match the libraries
# that the system's loader cache names, and every new thread crashes there.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
# pkg-config reads the arm64 libraries' files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
