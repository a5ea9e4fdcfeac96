# Typed messages of the pipe protocol: framing, parser, and every message
# class. vexo_protocol_quevane is the same code for Quevane, whose copy of a
# message knows only the types Quevane exchanges with the plug-in.
set(_vexo_protocol_sources
  ${CMAKE_CURRENT_LIST_DIR}/VexoMetaMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoIPCEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoProtocolEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoQuevaneEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoLocalEvents.cpp)

add_library(vexo_protocol STATIC ${_vexo_protocol_sources})
target_include_directories(vexo_protocol PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vexo_protocol PUBLIC vexo_runtime)

add_library(vexo_protocol_quevane STATIC ${_vexo_protocol_sources})
target_include_directories(vexo_protocol_quevane PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(vexo_protocol_quevane PRIVATE VEXO_QUEVANE_RUNTIME)
target_link_libraries(vexo_protocol_quevane PUBLIC vexo_runtime)
