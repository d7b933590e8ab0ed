# Writes the SDK tree (all but bin/vqrun, which the host part adds).
#   cmake -DSDK=... -DSOURCE=... -DC_INCLUDE=... -DKERNEL_INCLUDE=... -DCRT=crt1.o;crti.o
#         -DLIBS=... -DPLUGINS=... -DARCHIVES=... -DCROSS=... -P assemble.cmake
foreach(d include lib rom share)
  file(REMOVE_RECURSE ${SDK}/${d})
endforeach()
file(MAKE_DIRECTORY ${SDK}/bin ${SDK}/include ${SDK}/lib/pkgconfig ${SDK}/rom ${SDK}/share/cmake)

# Headers: the C library's; the kernel's linux/, asm/ and asm-generic/ that it still includes
# (copied from where the build's links point, so the tree stands alone); the system's own.
file(COPY ${C_INCLUDE}/ DESTINATION ${SDK}/include)
foreach(d linux asm asm-generic)
  file(REAL_PATH ${KERNEL_INCLUDE}/${d} real)
  file(COPY ${real}/ DESTINATION ${SDK}/include/${d})
endforeach()
foreach(d sys/include client/include util/include vqutil/include)
  file(COPY ${SOURCE}/${d}/ DESTINATION ${SDK}/include)
endforeach()

# Start files under the names a toolchain uses.
list(GET CRT 0 crt1)
list(GET CRT 1 crti)
configure_file(${crt1} ${SDK}/lib/crt1.o COPYONLY)
configure_file(${crti} ${SDK}/lib/crti.o COPYONLY)

# The runtime's libraries: linked against from lib/, loaded from rom/ (what vqrun serves).
foreach(f ${LIBS})
  file(COPY ${f} DESTINATION ${SDK}/lib)
  file(COPY ${f} DESTINATION ${SDK}/rom)
endforeach()
# File-system plugins: loaded by the running program only, so rom/ alone.
foreach(f ${PLUGINS})
  file(COPY ${f} DESTINATION ${SDK}/rom)
endforeach()
# Static parts: libc_nonshared.a (atexit and friends), and the empty libm.a, libpthread.a
# (and libdl.a) for -lm, -lpthread, -ldl: all of that is in libc.so.
foreach(f ${ARCHIVES})
  get_filename_component(name ${f} NAME)
  if(name STREQUAL "uclibc_nonshared.a")
    set(name libc_nonshared.a)
  endif()
  configure_file(${f} ${SDK}/lib/${name} COPYONLY)
endforeach()

# Drivers, toolchain file, pkg-config file.
set(VQ_CROSS ${CROSS})
foreach(lang c c++)
  if(lang STREQUAL "c")
    set(VQ_DRIVER_COMPILER ${CROSS}gcc)
    set(VQ_DRIVER_NAME vq-cc)
    set(VQ_DRIVER_EXAMPLE hello.c)
  else()
    set(VQ_DRIVER_COMPILER ${CROSS}g++)
    set(VQ_DRIVER_NAME vq-c++)
    set(VQ_DRIVER_EXAMPLE hello.cpp)
  endif()
  set(VQ_DRIVER_LANG ${lang})
  configure_file(${SOURCE}/sdk/vq-cc.in ${SDK}/bin/${VQ_DRIVER_NAME} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
configure_file(${SOURCE}/sdk/vq-aarch64.cmake ${SDK}/share/cmake/vq-aarch64.cmake COPYONLY)
configure_file(${SOURCE}/sdk/Vq.cmake ${SDK}/share/cmake/Platform/Vq.cmake COPYONLY)
configure_file(${SOURCE}/sdk/vq.pc.in ${SDK}/lib/pkgconfig/vq.pc @ONLY)
