# The persistent store: settings files, frame-cache tree and registry,
# Quevane queue files.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
add_library(tarku_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TarkuPISSCommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuPISSFileIO.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuPISSMD5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuPISSProjectKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuPISSConfigRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuPISSConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuPISSPerProjectConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuPISSConfigHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuPISSFrameCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuPISSFrameCacheRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuPISSRenderQueueItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuPISSRenderQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarkuProjectSettings.cpp)
target_include_directories(tarku_store PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarku_store PUBLIC vexo_runtime PRIVATE OpenSSL::Crypto)
