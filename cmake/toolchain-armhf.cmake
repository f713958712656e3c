# Builds vocast for Debian's armhf with its cross compiler (package g++-arm-linux-gnueabihf):
#   cmake -S . -B build-armhf --toolchain cmake/toolchain-armhf.cmake
# The libraries of the tests come from Debian's multiarch packages (libgtest-dev:armhf ...).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The tests run under qemu-user with the armhf C library of the multiarch packages, the one the
# other armhf libraries were built with (libc6:armhf in /lib). The cross compiler's own copy in
# /usr/arm-linux-gnueabihf (qemu's -L /usr/arm-linux-gnueabihf) is an older build whose loader does not match the libraries
# that the system's loader cache names, and every new thread crashes there.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)
# pkg-config reads the armhf libraries' files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
