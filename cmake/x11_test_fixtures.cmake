# The GTK window the desktop tests type into (tests/fixtures/test_window), where GTK 3 is present.
pkg_check_modules(TEST_WINDOW_GTK QUIET IMPORTED_TARGET gtk+-3.0)
if(TEST_WINDOW_GTK_FOUND)
  add_executable(orvix_test_window ${PROJECT_SOURCE_DIR}/tests/fixtures/test_window/test_window.cc)
  target_link_libraries(orvix_test_window PRIVATE PkgConfig::TEST_WINDOW_GTK)
  target_compile_definitions(orvix_test_support PUBLIC
    ORVIX_TEST_WINDOW_BIN="$<TARGET_FILE:orvix_test_window>")
endif()
# Two more receivers of typed text: a plain Xlib window that reads its keys late, and the program
# an xterm runs to keep what the terminal sends it.
add_executable(orvix_tty_recorder ${PROJECT_SOURCE_DIR}/tests/fixtures/tty_recorder/tty_recorder.cc)
target_compile_definitions(orvix_test_support PUBLIC ORVIX_TTY_RECORDER_BIN="$<TARGET_FILE:orvix_tty_recorder>")
if(TARGET PkgConfig::X11_DESKTOP)
  add_executable(orvix_late_reader ${PROJECT_SOURCE_DIR}/tests/fixtures/late_reader/late_reader.cc)
  target_link_libraries(orvix_late_reader PRIVATE PkgConfig::X11_DESKTOP)
  target_compile_definitions(orvix_test_support PUBLIC ORVIX_LATE_READER_BIN="$<TARGET_FILE:orvix_late_reader>")
endif()
