# RAM preview in the background instances: the preview host helper, the
# preview worker, the cached preview frame file, and the factory of the
# background instance's workers.
target_sources(ambrel_plugin_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_BackgroundWorkers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_PreviewAEGPHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_PreviewBackgroundWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuPreviewFrameDiskRepresentation.cpp)

# The distributed RAM preview in the user's host: the job, its frame
# dispatcher and host helper.
target_sources(ambrel_plugin_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_PreviewJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_PreviewFrameDispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_PreviewDiskCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuSpeculativePreviewJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlatformUtilitiesPlugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_ForegroundPluginPreview.cpp)
