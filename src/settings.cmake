# Per-user settings file, the event history page and the peer socket client.
add_library(vexo_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/VexoConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoConfigDefaults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_EventHistory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPCClient.cpp)
target_include_directories(vexo_settings PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vexo_settings PUBLIC vexo_runtime)
