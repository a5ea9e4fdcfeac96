# Commit To Disk: the job, its frame values, its settings record and dialog,
# in the plug-in shell beside the render-job core.
target_sources(ambrel_plugin_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Tarku_CommitToDiskJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku_CommitToDiskValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/Tarku_CommitToDiskSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuCommitToDiskPrefsCarbon.cpp)
