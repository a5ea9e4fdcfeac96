# The plug-in's pictures are drawn at build time (no binary pictures in the
# repository) and staged beside both builds of the plug-in.
find_package(Qt6 REQUIRED COMPONENTS Gui)
add_executable(ambrel_pictures ${CMAKE_CURRENT_LIST_DIR}/AmbrelPictures.cpp)
target_link_libraries(ambrel_pictures PRIVATE Qt6::Gui)

set(AMBREL_PICTURES_DIR ${CMAKE_BINARY_DIR}/pictures)
add_custom_command(OUTPUT ${AMBREL_PICTURES_DIR}/ap2_background.pct
  COMMAND ${CMAKE_COMMAND} -E make_directory ${AMBREL_PICTURES_DIR}
  COMMAND ambrel_pictures ${AMBREL_PICTURES_DIR}
  DEPENDS ambrel_pictures
  COMMENT "Drawing the plug-in's pictures")
add_custom_target(ambrel_picture_files DEPENDS ${AMBREL_PICTURES_DIR}/ap2_background.pct)
add_dependencies(AmbrelPro ambrel_picture_files)
add_dependencies(AmbrelPro8 ambrel_picture_files)
ambrel_stage_resource(TARGET AmbrelPro FILE ${AMBREL_PICTURES_DIR}/ap2_background.pct
                      DEST Host.app/Contents/Plug-ins/AmbrelPro)
ambrel_stage_resource(TARGET AmbrelPro8 FILE ${AMBREL_PICTURES_DIR}/ap2_background.pct DEST Plug-ins-8/AmbrelPro)
