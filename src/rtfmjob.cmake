# Fast Render: the job, its events and kick-off in the foreground, and the
# sequence render worker of the background instances. They belong to the
# plug-in shell, which then also needs the render-job core.
target_sources(ambrel_plugin_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RTFMJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RTFMJobListeners.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RenderJobSkeleton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RTFMLeftovers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RTFMEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RenderBackgroundWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_FrameRenderAEGPHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_FramePlaceholders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_FrameRenderWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_FrameEncoderWorker.cpp)
target_link_libraries(ambrel_plugin_shell PUBLIC vexo_rtfm)
