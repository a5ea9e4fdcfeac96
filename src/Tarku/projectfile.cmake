# Host project files: the chunk reader, the render-queue section walkers, the
# copy writer and rewriters, the render dumper and queue-item copier, and the
# render-queue item record they fill.
add_library(tarku_projectfile STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RIFFChunk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuRIFXRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuRIFXModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RIFXWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RIFXRQProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RIFXOutputModuleParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vexo_RIFXRenderStatusModifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuRIFXRenderDumper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuRQItemCopier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuRIFXOptionTemplates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Vexo_RenderQueueItem.cpp)
target_include_directories(tarku_projectfile
  PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..
  PRIVATE ${PROJECT_SOURCE_DIR}/platform/hostapi)
target_link_libraries(tarku_projectfile PUBLIC vexo_runtime)

# The option templates delivered beside the plug-in. The checked-in copies in
# resources/ are what ships; this tool rewrites them from their definition
# (tests check that the two agree).
add_executable(tarku_write_option_templates ${CMAKE_CURRENT_LIST_DIR}/TarkuRIFXOptionTemplatesTool.cpp)
target_link_libraries(tarku_write_option_templates PRIVATE tarku_projectfile)
