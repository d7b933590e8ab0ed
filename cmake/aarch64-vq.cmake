# Toolchain for the guest (target) part: AArch64, freestanding, never glibc's headers or libraries.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VQ_CROSS aarch64-linux-gnu-)
set(CMAKE_C_COMPILER ${VQ_CROSS}gcc)
set(CMAKE_CXX_COMPILER ${VQ_CROSS}g++)
set(CMAKE_ASM_COMPILER ${VQ_CROSS}gcc)
set(CMAKE_AR ${VQ_CROSS}ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VQ_CROSS}ranlib CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${VQ_CROSS}objcopy CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

execute_process(COMMAND ${VQ_CROSS}gcc -print-file-name=include
                OUTPUT_VARIABLE VQ_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

# Armv8.0 only: the CPU engine has no LSE atomics, so no outline-atomics helpers either.
set(VQ_TARGET_COMMON "-march=armv8-a -mno-outline-atomics -ffreestanding -nostdinc -isystem ${VQ_GCC_INCLUDE} -fno-stack-protector -fno-plt")
set(CMAKE_C_FLAGS_INIT "${VQ_TARGET_COMMON} -std=gnu11")
set(CMAKE_CXX_FLAGS_INIT "${VQ_TARGET_COMMON} -std=gnu++20 -nostdinc++ -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "-march=armv8-a")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -Wl,--build-id=none")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-nostdlib -Wl,--build-id=none")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
