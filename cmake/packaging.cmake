# The Debian package that `cpack -G DEB` makes from a release build (scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voxpack-hl)
set(CPACK_PACKAGE_CONTACT "The voxpack-hl authors <voxpack-hl@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert speech between PCM audio and an answering machine's Speex voice records")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libspeex1 (>= 1.2), libspeexdsp1 (>= 1.2), libsoxr0 (>= 0.1.3)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
