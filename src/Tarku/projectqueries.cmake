# Host project utilities: queries over the host's project, items and
# compositions, the render queue, template lists and host preferences,
# output-name templates and file kinds, the conjoin layer, tightly coupled
# effects, the speculative operations helper and the host services of the
# project settings record.
add_library(tarku_projectqueries STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TarkuAEGPUtilities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuAEGPUtilitiesInternal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuAEGPUtilitiesRenderQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuAEGPUtilitiesOutputNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuConjoinLayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tarku_SpeculativePreviewAEGPHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuProjectSettingsHostImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../TightlyCoupledEffects.cpp)
target_include_directories(tarku_projectqueries PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tarku_projectqueries PUBLIC ambrel_plugin_shell tarku_store)
