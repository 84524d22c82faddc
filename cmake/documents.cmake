# SPDX-License-Identifier: BSD-3-Clause
# The man pages with the project's version in their headers, the Debian changelog and copyright
# file, all made in the build tree; the man pages and the changelog compressed as Debian wants
# them (gzip -9, no timestamp). The install rules for them and for the shell completions.
include(${CMAKE_CURRENT_LIST_DIR}/debian_docs.cmake)

set(VOX_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
set(VOX_MAINTAINER "The voxpack-hl authors <voxpack-hl@users.noreply.invalid>")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE)

foreach(page voxpack-hl voxunpack-hl)
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page}.1.in ${VOX_DOC_DIR}/${page}.1 @ONLY)
endforeach()
vox_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_NAME} "${VOX_MAINTAINER}"
                     ${VOX_DOC_DIR}/changelog)
vox_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_NAME} "2026 The voxpack-hl authors"
                     ${VOX_DOC_DIR}/copyright)

set(compressed "")
foreach(document voxpack-hl.1 voxunpack-hl.1 changelog)
  add_custom_command(OUTPUT ${VOX_DOC_DIR}/${document}.gz
                     COMMAND gzip -9nkf ${VOX_DOC_DIR}/${document}
                     DEPENDS ${VOX_DOC_DIR}/${document} VERBATIM)
  list(APPEND compressed ${VOX_DOC_DIR}/${document}.gz)
endforeach()
add_custom_target(documents ALL DEPENDS ${compressed})

install(FILES ${VOX_DOC_DIR}/voxpack-hl.1.gz ${VOX_DOC_DIR}/voxunpack-hl.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VOX_DOC_DIR}/changelog.gz ${VOX_DOC_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
foreach(program voxpack-hl voxunpack-hl)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/vox-completion.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()
# Debian's zsh finds completions of packages (prefix /usr) in vendor-completions, and local
# ones (/usr/local) in site-functions.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(vox_zsh_dir \"${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions\")
  else()
    set(vox_zsh_dir \"${CMAKE_INSTALL_DATADIR}/zsh/site-functions\")
  endif()
  file(INSTALL \"${PROJECT_SOURCE_DIR}/completions/_voxpack-hl\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${vox_zsh_dir}\")
")
