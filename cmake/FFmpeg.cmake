# Provides the target Kov::FFmpeg: libavformat, libavcodec, libswresample and libavutil.
# The static MP3/AAC-only build that scripts/setup places in .deps/ffmpeg is used when it is
# there: the system's libraries pull in ~130 more shared libraries (video codecs, network, TLS)
# that cost the player ~25 MB of memory. Otherwise the system's libraries are used.
set(KOV_FFMPEG_DIR "${CMAKE_SOURCE_DIR}/.deps/ffmpeg" CACHE PATH
    "Prefix of the minimal static FFmpeg built by scripts/setup")
set(KOV_FFMPEG_MODULES libavformat libavcodec libswresample libavutil)

if(EXISTS "${KOV_FFMPEG_DIR}/lib/pkgconfig/libavcodec.pc")
  # Only the private build's .pc files: a module missing there must not come from the system.
  # (An empty PKG_CONFIG_LIBDIR is not an unset one: it empties pkg-config's search path.)
  if(DEFINED ENV{PKG_CONFIG_LIBDIR})
    set(kov_saved_pkg_config_libdir "$ENV{PKG_CONFIG_LIBDIR}")
  else()
    unset(kov_saved_pkg_config_libdir)
  endif()
  set(ENV{PKG_CONFIG_LIBDIR} "${KOV_FFMPEG_DIR}/lib/pkgconfig")
  # A prefix of its own, so that a build folder configured before setup ran does not keep the
  # system's cached result.
  pkg_check_modules(MINIMAL_FFMPEG REQUIRED IMPORTED_TARGET ${KOV_FFMPEG_MODULES})
  if(DEFINED kov_saved_pkg_config_libdir)
    set(ENV{PKG_CONFIG_LIBDIR} "${kov_saved_pkg_config_libdir}")
  else()
    unset(ENV{PKG_CONFIG_LIBDIR})
  endif()
  add_library(Kov::FFmpeg ALIAS PkgConfig::MINIMAL_FFMPEG)
  message(STATUS "FFmpeg: static MP3/AAC build ${MINIMAL_FFMPEG_libavcodec_VERSION} in "
                 "${KOV_FFMPEG_DIR}")
else()
  pkg_check_modules(SYSTEM_FFMPEG REQUIRED IMPORTED_TARGET ${KOV_FFMPEG_MODULES})
  add_library(Kov::FFmpeg ALIAS PkgConfig::SYSTEM_FFMPEG)
  message(STATUS "FFmpeg: system libraries ${SYSTEM_FFMPEG_libavcodec_VERSION} (scripts/setup "
                 "builds the smaller static one in .deps/ffmpeg)")
endif()
