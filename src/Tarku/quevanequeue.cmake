# The Quevane queue's item records (shared by the plug-in and Quevane) and
# the queue job's helpers over "RQ.txt".
add_library(tarku_quevane_records STATIC ${CMAKE_CURRENT_LIST_DIR}/TarkuQuevaneRecords.cpp)
target_include_directories(tarku_quevane_records PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarku_quevane_records PUBLIC tarku_store vexo_runtime)

add_library(tarku_quevane STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TarkuQuevaneItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuQuevaneQueue.cpp)
target_include_directories(tarku_quevane PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarku_quevane PUBLIC tarku_quevane_records tarku_store vexo_protocol vexo_runtime)
