# What the tools install beside the executables, and the Debian packages:
#   posecat           - the tools, their man pages and bash completions (component tools)
#   libquellmark-dev  - headers, libraries, CMake and pkg-config files (component dev)
#   python3-quellmark - the Python module quellmark, where it is built (component python)

set(POSECAT_DOC_STAGE ${PROJECT_BINARY_DIR}/doc-stage)

# gzip -n: no name or time stamp, so the packages build reproducibly.
function(posecat_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND gzip -9nc ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY POSECAT_GZIPPED ${output})
endfunction()

set(POSECAT_MAN_PAGES posecat)
if(TARGET xra)
  list(APPEND POSECAT_MAN_PAGES xra)
endif()
foreach(page IN LISTS POSECAT_MAN_PAGES)
  posecat_gzip(${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${POSECAT_DOC_STAGE}/${page}.1.gz)
  install(FILES ${POSECAT_DOC_STAGE}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/${page}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
endforeach()

# Every Debian package carries its copyright and changelog.
posecat_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${POSECAT_DOC_STAGE}/changelog.gz)
set(POSECAT_PACKAGE_COMPONENTS tools dev)
set(POSECAT_PACKAGE_NAMES posecat libquellmark-dev)
if(TARGET quellmark_python)
  list(APPEND POSECAT_PACKAGE_COMPONENTS python)
  list(APPEND POSECAT_PACKAGE_NAMES python3-quellmark)
endif()
foreach(component package IN ZIP_LISTS POSECAT_PACKAGE_COMPONENTS POSECAT_PACKAGE_NAMES)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${POSECAT_DOC_STAGE}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/posecat.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME posecat COMPONENT tools)

get_property(POSECAT_GZIPPED_FILES GLOBAL PROPERTY POSECAT_GZIPPED)
add_custom_target(posecat_docs ALL DEPENDS ${POSECAT_GZIPPED_FILES})

set(CPACK_PACKAGE_NAME posecat)
set(CPACK_PACKAGE_VENDOR "The posecat developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "posecat maintainers <maintainers@users.noreply.c-seed-02c9833f.example>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL ${POSECAT_PACKAGE_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
# dpkg-shlibdeps works out the shared libraries the executables need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME posecat)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# Remote paths (s3://, http://, https://) load libcurl when they are met.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS libcurl4)
# xra mount mounts through fusermount3; the rest of the tools need nothing.
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS fuse3)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"inspect the soul-emote catalog of XRA game content
posecat mounts one XRA archive, or every archive of a directory, reads the
chat pose table through the stack and prints its catalog of soul-emote
tokens and poses, or the resolution of one token.
.
xra lists, reads, checks and builds XRA archives and chat pose tables.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquellmark-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The static libraries need zstd on the link line; the CMake package finds it.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libzstd-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"libraries for reading XRA archives and soul-emote catalogs
quellmark_dat opens and validates XRA archives, resolves resources through a
stack of sources and decodes the chat pose table; quellmark_content mounts
archives from a path or a directory and builds the soul-emote catalog.
.
This package holds the C++23 headers, the libraries, the CMake package
(find_package(quellmark)) and the pkg-config files quellmark-dat and
quellmark-content.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quellmark)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The native part is built for Debian's Python 3.11 alone.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11), python3 (<< 3.12)")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
"Python module for XRA archives and soul-emote catalogs
quellmark opens XRA archives, iterates and reads their entries, mounts a
directory of archives as posecat does, tells which archive serves a key,
lists conflicts, decodes chat pose tables into catalogs and writes
archives, from Python 3.")

include(CPack)
