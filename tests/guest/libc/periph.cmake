# The peripheral clients (event ring, graphics output and the frame-buffer object,
# inhibitors, DMA spaces, debug objects) through libc.so's flat functions (cases by argv[1]).
foreach(p periph_event periph_video periph_misc)
  libc_test_program(${p} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${p}.c)
  target_include_directories(${p} PRIVATE ${CMAKE_SOURCE_DIR}/client/include ${CMAKE_SOURCE_DIR}/util/include
    ${CMAKE_SOURCE_DIR}/sys/include)
endforeach()
