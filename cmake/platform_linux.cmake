# Real Linux backends under src/platform/linux are added here, each only when its
# library is present, so the headless build always works.

# PulseAudio (also PipeWire's PulseAudio service): the real audio input.
pkg_check_modules(LIBPULSE QUIET IMPORTED_TARGET libpulse)
if(LIBPULSE_FOUND)
  target_sources(orvix_lib PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/linux/pulse_audio_input.cc)
  target_link_libraries(orvix_lib PUBLIC PkgConfig::LIBPULSE)
  target_compile_definitions(orvix_lib PUBLIC ORVIX_HAVE_PULSEAUDIO=1)
endif()

# X11 (Xlib, XInput2, XTest, RandR): the desktop's key tap, typing, clipboard, windows and focus.
pkg_check_modules(X11_DESKTOP QUIET IMPORTED_TARGET x11 xi xtst xrandr)
if(X11_DESKTOP_FOUND)
  file(GLOB ORVIX_X11_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/linux/x11_*.cc
       ${PROJECT_SOURCE_DIR}/src/platform/linux/desktop_permissions.cc)
  target_sources(orvix_lib PRIVATE ${ORVIX_X11_SOURCES})
  target_link_libraries(orvix_lib PUBLIC PkgConfig::X11_DESKTOP)
  target_compile_definitions(orvix_lib PUBLIC ORVIX_HAVE_X11=1)

  # AT-SPI2: the focused element's role and editable state, where the accessibility bus answers.
  pkg_check_modules(ATSPI QUIET IMPORTED_TARGET atspi-2 gobject-2.0)
  if(ATSPI_FOUND)
    target_sources(orvix_lib PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/linux/atspi_accessibility.cc)
    # Private: the AT-SPI and GLib headers stay in that source, the rest sees only ours.
    target_link_libraries(orvix_lib PRIVATE PkgConfig::ATSPI)
    target_compile_definitions(orvix_lib PUBLIC ORVIX_HAVE_ATSPI=1)
  endif()
endif()
