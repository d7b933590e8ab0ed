# CMake toolchain file for programs on the Vq runtime:
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=<sdk>/share/cmake/vq-aarch64.cmake
# The SDK's compiler drivers bring the headers, start files and libraries; programs built
# this way run with <sdk>/bin/vqrun.
get_filename_component(VQ_SDK "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
# The platform file Platform/Vq.cmake beside this file.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_SYSTEM_NAME Vq)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER ${VQ_SDK}/bin/vq-cc)
set(CMAKE_CXX_COMPILER ${VQ_SDK}/bin/vq-c++)
set(CMAKE_FIND_ROOT_PATH ${VQ_SDK})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# How to run what it builds (for add_test and custom commands).
# The build directory is served in the rom namespace, so that the programs find their
# libraries there.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VQ_SDK}/bin/vqrun --rom ${CMAKE_BINARY_DIR})
