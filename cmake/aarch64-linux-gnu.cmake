# Cross-building for arm64 with Debian's cross toolchain
# (crossbuild-essential-arm64) and the arm64 multiarch -dev packages.
# Programs built with it run on this machine under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config reads the arm64 libraries' files, and the architecture-independent ones.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# The loader and libraries of the arm64 multiarch packages are under /.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
