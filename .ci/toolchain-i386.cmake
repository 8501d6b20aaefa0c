# Debian's cross compiler for i386 (g++-i686-linux-gnu) with the i386
# libraries of a multiarch system (dpkg --add-architecture i386). An amd64
# kernel runs the programs and unit tests of the build as they are.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config (through which CMake's FindCURL looks first) reads the i386
# copies of the libraries' .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
