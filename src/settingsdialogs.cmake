# The plug-in's settings windows and the settings commands, in the shell.
target_sources(ambrel_plugin_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_ForegroundPluginSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuDialogFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuCacheOverflowDlgCarbon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuCompSettingsDlgCarbon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuSpecRenderSettingsDlgCarbon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuSpecProxySettingsDlgCarbon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuProjectSettingsDlg.cpp)
target_link_libraries(ambrel_plugin_shell PUBLIC tarku_settings_rules)

# The dialogs' rules without any window (no Qt).
add_library(tarku_settings_rules STATIC ${CMAKE_CURRENT_LIST_DIR}/Tarku/TarkuSettingsDialogRules.cpp)
target_include_directories(tarku_settings_rules PUBLIC ${CMAKE_CURRENT_LIST_DIR}/Tarku)
