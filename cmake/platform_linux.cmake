# Real Linux backends under src/platform/linux are added here, each only when its
# library is present, so the headless build always works.

# PulseAudio (also PipeWire's PulseAudio service): the real audio input.
pkg_check_modules(LIBPULSE QUIET IMPORTED_TARGET libpulse)
if(LIBPULSE_FOUND)
  target_sources(orvix_lib PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/linux/pulse_audio_input.cc)
  target_link_libraries(orvix_lib PUBLIC PkgConfig::LIBPULSE)
  target_compile_definitions(orvix_lib PUBLIC ORVIX_HAVE_PULSEAUDIO=1)
endif()
