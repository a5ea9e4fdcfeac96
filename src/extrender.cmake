# External renderers at work: the output-line state machine, the child
# process of a render, the render controller and the queue's external
# items. The event that starts a render and the factory's choice from the
# plug-in's list live in the plug-in shell.
add_library(tarku_external_renderer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RenderController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuExternalRenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuExternalRenderProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuExternalRenderController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuExternalRenderC4D.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuExternalRenderFactory.cpp)
target_include_directories(tarku_external_renderer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarku_external_renderer PUBLIC tarku_external_render tarku_quevane vexo_process vexo_runtime
                      ambrel_platform_mac)
