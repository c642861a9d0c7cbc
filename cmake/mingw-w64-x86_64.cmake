# Cross-building corvane.dll for x86_64 Windows with Debian's MinGW-w64 (packages mingw-w64 and
# mingw-w64-tools for widl). The POSIX-threads flavour of the compiler is used because the
# library takes std::mutex. widl finds the system IDL files in Wine's development package
# (libwine-dev): Debian's MinGW ships none.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CORVANE_WIDL_TARGET x86_64-w64-mingw32 CACHE STRING "widl's target")
