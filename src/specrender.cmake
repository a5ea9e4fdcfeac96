# Speculative render: the cache summary record and file of a composition's
# frames (host-independent), and the render item, the host helper of the
# user's host and the set-up worker of background instance 0.
add_library(tarku_specrender_data STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuSpecRenderPISSData.cpp)
target_include_directories(tarku_specrender_data PUBLIC ${CMAKE_CURRENT_LIST_DIR}/Tarku)
target_link_libraries(tarku_specrender_data PUBLIC tarku_store ambrel_hostapi)

# The host-side parts live in the plug-in: the set-up worker is one of the
# background controller's workers.
add_library(tarku_specrender STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuSpecRenderItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuSpecRenderAEGPHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuSpecRenderBackgroundWorker.cpp)
target_include_directories(tarku_specrender PUBLIC ${CMAKE_CURRENT_LIST_DIR}/Tarku)
target_link_libraries(tarku_specrender PUBLIC tarku_specrender_data vexo_rtfm tarku_projectfile tarku_projectqueries
                      ambrel_plugin_shell)
target_link_libraries(ambrel_plugin_shell PUBLIC tarku_specrender)

# The speculative render job and its events run in the user's host process
# as one of the foreground controller's jobs.
target_sources(ambrel_plugin_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuSpeculativeRenderJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/Tarku2_SpecProxyJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuSpecRenderEvents.cpp)
