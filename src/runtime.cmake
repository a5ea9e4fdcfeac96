# Common runtime core: threads, locks, queues, job base, logging, time.
add_library(vexo_runtime STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_Mutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_Thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_Logging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlatformUtilities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuLowLevelPlatformInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoPerfCheck.cpp)
target_include_directories(vexo_runtime PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vexo_runtime PUBLIC ambrel_platform_mac Threads::Threads)
