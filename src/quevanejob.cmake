# The Quevane queue job: moves the host's queued render items into the
# Quevane queue and renders the queue with the background instances. It runs
# in the foreground of the plug-in shell beside the other render jobs.
target_sources(ambrel_plugin_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuQuevaneJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuQuevaneJobEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuQuevaneJobAEGPHelper.cpp)
target_sources(ambrel_plugin_shell PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TarkuExternalQuevaneEvent.cpp)
target_link_libraries(ambrel_plugin_shell PUBLIC tarku_external_renderer)
