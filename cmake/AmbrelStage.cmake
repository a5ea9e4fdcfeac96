# The staged tree under build/stage/, shaped like the installed system:
#   stage/Host.app/Contents/MacOS/comphost
#   stage/Host.app/Contents/aerendercore.app/Contents/MacOS/<name> (links to comphost)
#   stage/Host.app/Contents/Plug-ins/AmbrelPro/AmbrelPro.so (+ companions, data files)
set(AMBREL_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
set(AMBREL_STAGE_HOST ${AMBREL_STAGE_DIR}/Host.app/Contents)
set(AMBREL_STAGE_PLUGINS ${AMBREL_STAGE_HOST}/Plug-ins/AmbrelPro)

add_custom_target(stage ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${AMBREL_STAGE_HOST}/MacOS
  COMMAND ${CMAKE_COMMAND} -E make_directory ${AMBREL_STAGE_PLUGINS}
  COMMENT "Staging build/stage")

# ambrel_stage_target(TARGET tgt DEST relative/dir [NAME name])
# Copies a built target into the stage tree after it is built.
function(ambrel_stage_target)
  cmake_parse_arguments(S "" "TARGET;DEST;NAME" "" ${ARGN})
  if(NOT S_NAME)
    set(S_NAME $<TARGET_FILE_NAME:${S_TARGET}>)
  endif()
  add_custom_command(TARGET ${S_TARGET} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${AMBREL_STAGE_DIR}/${S_DEST}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${S_TARGET}> ${AMBREL_STAGE_DIR}/${S_DEST}/${S_NAME})
  add_dependencies(stage ${S_TARGET})
endfunction()

# ambrel_stage_resource(TARGET tgt FILE path DEST relative/dir)
# Copies a data file into the stage tree after tgt (a target defined in the
# calling folder) is built.
function(ambrel_stage_resource)
  cmake_parse_arguments(S "" "TARGET;FILE;DEST" "" ${ARGN})
  get_filename_component(_n ${S_FILE} NAME)
  add_custom_command(TARGET ${S_TARGET} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${AMBREL_STAGE_DIR}/${S_DEST}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${S_FILE} ${AMBREL_STAGE_DIR}/${S_DEST}/${_n})
endfunction()

# ambrel_stage_link(TARGET tgt LINK relative/path TO link-target)
# Makes a symbolic link in the stage tree after tgt is built; TO is taken
# relative to the link's folder.
function(ambrel_stage_link)
  cmake_parse_arguments(S "" "TARGET;LINK;TO" "" ${ARGN})
  get_filename_component(_dir "${AMBREL_STAGE_DIR}/${S_LINK}" DIRECTORY)
  add_custom_command(TARGET ${S_TARGET} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_dir}"
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${S_TO}" "${AMBREL_STAGE_DIR}/${S_LINK}"
    VERBATIM)
  add_dependencies(stage ${S_TARGET})
endfunction()
