# The exported CMake package: find_package(quellmark 0.1 CONFIG REQUIRED)
# gives quellmark::dat and quellmark::content.
include(CMakePackageConfigHelpers)

get_target_property(QUELLMARK_DAT_TYPE quellmark_dat TYPE)
if(QUELLMARK_DAT_TYPE STREQUAL "STATIC_LIBRARY")
  set(QUELLMARK_NEEDS_ZSTD TRUE)
else()
  set(QUELLMARK_NEEDS_ZSTD FALSE)
endif()

install(EXPORT quellmarkTargets NAMESPACE quellmark::
        DESTINATION ${QUELLMARK_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${QUELLMARK_CMAKE_DIR}/quellmarkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quellmarkConfig.cmake
  INSTALL_DESTINATION ${QUELLMARK_INSTALL_CMAKEDIR})
# Before 1.0 a minor release may break the API.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quellmarkConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quellmarkConfig.cmake
              ${PROJECT_BINARY_DIR}/quellmarkConfigVersion.cmake
        DESTINATION ${QUELLMARK_INSTALL_CMAKEDIR} COMPONENT dev)
