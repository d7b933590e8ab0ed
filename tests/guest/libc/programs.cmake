include(${CMAKE_CURRENT_LIST_DIR}/thread.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/file.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sys.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/start_mem_time.cmake)
