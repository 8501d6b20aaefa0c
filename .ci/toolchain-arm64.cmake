# Debian's cross compiler for arm64 (g++-aarch64-linux-gnu) with the arm64
# libraries of a multiarch system (dpkg --add-architecture arm64). The
# programs and unit tests of the build run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64)
# pkg-config (through which CMake's FindCURL looks first) reads the arm64
# copies of the libraries' .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
