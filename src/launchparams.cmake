# Launch parameters of external renderers (building from the renderer
# description, bindings, validation, the command line) and the checks of an
# external job's texts for the queue file and the protocol. Quevane builds
# jobs with them; the plug-in checks what it is asked to queue.
include(AmbrelTinyXML)
add_library(tarku_launch_params STATIC
  ${CMAKE_CURRENT_LIST_DIR}/LaunchParam.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExternalJobText.cpp)
target_include_directories(tarku_launch_params PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarku_launch_params PUBLIC ambrel_tinyxml vexo_runtime)
