# The plug-in shell: host suite access, entry point, singleton, controllers.
# Host-independent parts are compiled once into ambrel_plugin_shell; the two
# builds of the plug-in (host releases 6.5/7 and 8) add the entry point.
add_library(ambrel_plugin_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AEGP_SuiteHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoUIManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoPlugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoStatusIcon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoHttpGET.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_ForegroundPlugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_ForegroundPluginControls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_ForegroundPluginJobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_ForegroundPluginQuevane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_BackgroundPlugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AmbrelAEIO.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoModalAlerts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VexoRenderPopup.cpp)
target_include_directories(ambrel_plugin_shell PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/resources)
# The project queries (tarku_projectqueries) and the shell call each other.
target_link_libraries(ambrel_plugin_shell PUBLIC ambrel_hostapi tarku_projectqueries tarku_quevane tarku_projectfile
                      vexo_process
                      vexo_protocol vexo_settings tarku_store vexo_runtime ui_qt)
# The checks of external render jobs' texts before they are queued.
target_link_libraries(ambrel_plugin_shell PUBLIC tarku_launch_params)

# ambrel_add_plugin(NAME target RELEASE 7|8): one build of the plug-in.
function(ambrel_add_plugin)
  cmake_parse_arguments(P "" "NAME;RELEASE" "" ${ARGN})
  add_library(${P_NAME} MODULE ${PROJECT_SOURCE_DIR}/src/AmbrelPro_Main.cpp ${PROJECT_SOURCE_DIR}/src/AmbrelEffect.cpp)
  set_target_properties(${P_NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${P_NAME}
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${P_NAME} PRIVATE AMBREL_HOST_RELEASE=${P_RELEASE})
  target_link_libraries(${P_NAME} PRIVATE ambrel_plugin_shell -Wl,--no-undefined)
  # The release-8 build carries the pick-list dialog.
  if(P_RELEASE EQUAL 8)
    target_sources(${P_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src/Tarku/TarkuPickListDlgCarbon.cpp)
    target_include_directories(${P_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src/Tarku)
  endif()
endfunction()

ambrel_add_plugin(NAME AmbrelPro RELEASE 7)
ambrel_add_plugin(NAME AmbrelPro8 RELEASE 8)

# The staged plug-in lies in the host's plug-ins folder with its data files;
# the release-8 build is staged apart (a host loads one build at a time) and
# is run with --plugins.
ambrel_stage_target(TARGET AmbrelPro DEST Host.app/Contents/Plug-ins/AmbrelPro)
ambrel_stage_target(TARGET AmbrelPro8 DEST Plug-ins-8/AmbrelPro)
foreach(_res amb-opts.ropts amb-opts.roous AmbrelProMovieFileOutput.4cc AmbrelProFourCCMappings.4cc
             KnownTightlyCoupledPlug-Ins.txt)
  ambrel_stage_resource(TARGET AmbrelPro FILE ${PROJECT_SOURCE_DIR}/resources/${_res}
                        DEST Host.app/Contents/Plug-ins/AmbrelPro)
  ambrel_stage_resource(TARGET AmbrelPro8 FILE ${PROJECT_SOURCE_DIR}/resources/${_res} DEST Plug-ins-8/AmbrelPro)
endforeach()
