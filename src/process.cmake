# Child processes over pipes, the background-instance and queue-window
# process layers, and the shared-memory frame mailboxes.
add_library(vexo_process STATIC
  ${CMAKE_CURRENT_LIST_DIR}/VexoSharedMemory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoBackgroundProcessManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoRQProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoChildIPC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoAEChildIPC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoRQChildIPC.cpp)
target_include_directories(vexo_process PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vexo_process PUBLIC vexo_protocol vexo_runtime)

# The same for Quevane, whose copy of the message classes knows only the
# messages Quevane exchanges with the plug-in (VexoRQChildIPC lives there).
add_library(vexo_process_quevane STATIC
  ${CMAKE_CURRENT_LIST_DIR}/VexoSharedMemory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoBackgroundProcessManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoRQProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoChildIPC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoAEChildIPC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoRQChildIPC.cpp)
target_include_directories(vexo_process_quevane PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vexo_process_quevane PUBLIC vexo_protocol_quevane vexo_runtime)
