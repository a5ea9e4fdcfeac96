# The render-job core: the job interface and frame sets (host-independent),
# and the host-side render support the render jobs share (render queue,
# items, times and rates; project backup and temporary copies; output
# files; the layer and footage operations of Commit To Disk).
add_library(vexo_rtfm_frameset STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RTFMFrameSet.cpp)
target_include_directories(vexo_rtfm_frameset PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vexo_rtfm_frameset PUBLIC vexo_runtime)

add_library(vexo_rtfm STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RTFMAEGPHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RTFMAEGPHelperProject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RTFMAEGPHelperLayers.cpp)
target_include_directories(vexo_rtfm PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vexo_rtfm PUBLIC vexo_rtfm_frameset tarku_projectqueries tarku_projectfile ambrel_plugin_shell)
