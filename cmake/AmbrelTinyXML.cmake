# TinyXML (Debian's libtinyxml-dev), the reader of every XML file of the
# system: renderer descriptions, "overrides.xml", bundle Info.plist files.
# Include this file wherever a target needs it; it defines ambrel_tinyxml once.
if(NOT TARGET ambrel_tinyxml)
  find_path(AMBREL_TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
  find_library(AMBREL_TINYXML_LIBRARY tinyxml REQUIRED)
  add_library(ambrel_tinyxml INTERFACE IMPORTED GLOBAL)
  target_include_directories(ambrel_tinyxml INTERFACE ${AMBREL_TINYXML_INCLUDE_DIR})
  target_link_libraries(ambrel_tinyxml INTERFACE ${AMBREL_TINYXML_LIBRARY})
  # The Debian header turns the STL interface on by itself; say so for every user.
  target_compile_definitions(ambrel_tinyxml INTERFACE TIXML_USE_STL)
endif()
