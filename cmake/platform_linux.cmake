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

# GTK 3, WebKitGTK 4.1 and AppIndicator: the desktop shell (windows, tray, presence, file dialogs,
# notifications over GIO), built as a
# module of its own (liborvix_gtk.so beside the executable) that the program loads only when a
# start wants a desktop: linking those libraries into the executable made every start, headless
# ones too, pay for relocating some 200 shared objects.
#
# The module links none of our code: the executable exports its symbols (ENABLE_EXPORTS, in
# CMakeLists.txt) and carries the whole of orvix_lib, so the module resolves base/ and platform/
# from the program that loads it and every singleton exists once. Programs that link the module
# directly (the desktop tests) get orvix_lib after it on their link line, so the linker takes
# from the archive whatever the module needs and exports it.
pkg_check_modules(GTK3 QUIET IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK QUIET IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR QUIET IMPORTED_TARGET ayatana-appindicator3-0.1)
if(GTK3_FOUND AND WEBKIT2GTK_FOUND AND APPINDICATOR_FOUND)
  file(GLOB ORVIX_GTK_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/linux/gtk_*.cc
       ${PROJECT_SOURCE_DIR}/src/platform/linux/gio_*.cc ${PROJECT_SOURCE_DIR}/src/platform/linux/webkit_*.cc)
  add_library(orvix_gtk SHARED ${ORVIX_GTK_SOURCES})
  # The GTK and WebKit headers stay in these sources: the rest of the program sees only ours.
  target_compile_options(orvix_gtk PRIVATE -Wno-deprecated-declarations)
  target_include_directories(orvix_gtk PRIVATE $<TARGET_PROPERTY:orvix_lib,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(orvix_gtk PRIVATE $<TARGET_PROPERTY:orvix_lib,INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(orvix_gtk PRIVATE orvix_deps PkgConfig::GTK3 PkgConfig::WEBKIT2GTK PkgConfig::APPINDICATOR)
  target_link_libraries(orvix_gtk INTERFACE orvix_lib)
  target_compile_definitions(orvix_lib PUBLIC ORVIX_HAVE_GTK_SHELL=1)
  target_link_libraries(orvix_lib PRIVATE ${CMAKE_DL_LIBS})
endif()
