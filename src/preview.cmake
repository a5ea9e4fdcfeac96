# RAM preview in the background instances: the preview host helper, the
# preview worker, the cached preview frame file, and the factory of the
# background instance's workers.
target_sources(ambrel_plugin_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_BackgroundWorkers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_PreviewAEGPHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_PreviewBackgroundWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuPreviewFrameDiskRepresentation.cpp)
