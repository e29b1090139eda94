# Cross build for aarch64 Linux with Debian's cross compiler (g++-aarch64-linux-gnu):
#   cmake --toolchain cmake/aarch64-linux-gnu.cmake -S . -B build-aarch64
# The sources are the same as for the native build; only the compiler and the place
# to look for the target's libraries change.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Debian keeps the target's headers and libraries under /usr/aarch64-linux-gnu.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests need GoogleTest for the machine they run on; the launcher's tests run
# natively against the cross-built binary instead (scripts/test-aarch64.sh).
set(BUILD_TESTING OFF CACHE BOOL "Build the tests")
