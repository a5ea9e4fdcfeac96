# External renderers: renderer descriptions, the overrides file and the
# application finder. Shared by the plug-in, Quevane and the support tool.
include(AmbrelTinyXML)
add_library(tarku_external_render STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RenderControlInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RendererOverrideMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppFinder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RenderControlFiles.cpp)
target_include_directories(tarku_external_render PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarku_external_render PUBLIC ambrel_tinyxml tarku_store vexo_runtime ambrel_platform_mac)
