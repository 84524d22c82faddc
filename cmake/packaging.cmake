# SPDX-License-Identifier: BSD-3-Clause
# The Debian package that `cpack -G DEB` makes from a release build (scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voxpack-hl)
set(CPACK_PACKAGE_CONTACT "${VOX_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert speech between PCM audio and an answering machine's Speex voice records")
set(CPACK_PACKAGE_DESCRIPTION
    "Two console programs for the headerless voice record stream that the Telvora
Harborlink answering machine stores. voxpack-hl encodes WAV or raw PCM audio
with the Speex codec into that stream, to make announcements the machine plays
(with --tam from audio of any rate and channel count). voxunpack-hl decodes
stored messages back into WAV or raw PCM, or summarises them (length, speech,
peak level, damage) as text or JSON lines.")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion, libasound2")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libspeex1 (>= 1.2), libspeexdsp1 (>= 1.2), libsoxr0 (>= 0.1.3), libsndfile1 (>= 1.2), libopus0 (>= 1.3), libogg0 (>= 1.3), libvorbis0a (>= 1.3), libvorbisenc2 (>= 1.3)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
