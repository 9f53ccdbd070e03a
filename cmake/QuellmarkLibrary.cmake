# Shared settings and install rules of the two libraries.

set(QUELLMARK_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QUELLMARK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/quellmark)
set(QUELLMARK_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# quellmark_library(TARGET SHORT_NAME): exported as quellmark::SHORT_NAME,
# described by quellmark-SHORT_NAME.pc.
function(quellmark_library target short)
  target_compile_features(${target} PUBLIC cxx_std_23)
  # The ABI of a 0.x release changes with the minor version.
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${short}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${QUELLMARK_CMAKE_DIR}/quellmark.map -Wl,--no-undefined)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QUELLMARK_CMAKE_DIR}/quellmark.map)
  endif()

  install(TARGETS ${target} EXPORT quellmarkTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev NAMELINK_COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  # The whole directory, so headers added or moved need no edit here.
  install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
    FILES_MATCHING PATTERN "*.hpp")

  # pkg-config: with static libraries, libzstd is needed on every link line.
  set(QUELLMARK_PC_NAME quellmark-${short})
  set(QUELLMARK_PC_LIB ${target})
  if(type STREQUAL "SHARED_LIBRARY")
    set(QUELLMARK_PC_REQUIRES_KEY "Requires.private")
  else()
    set(QUELLMARK_PC_REQUIRES_KEY "Requires")
  endif()
  file(RELATIVE_PATH QUELLMARK_PC_PREFIX_FROM_PCDIR
       /${QUELLMARK_INSTALL_PKGCONFIGDIR} /)
  string(REGEX REPLACE "/$" "" QUELLMARK_PC_PREFIX_FROM_PCDIR "${QUELLMARK_PC_PREFIX_FROM_PCDIR}")
  configure_file(${QUELLMARK_CMAKE_DIR}/quellmark-${short}.pc.in
                 ${PROJECT_BINARY_DIR}/quellmark-${short}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/quellmark-${short}.pc
          DESTINATION ${QUELLMARK_INSTALL_PKGCONFIGDIR} COMPONENT dev)
endfunction()
