# The GTK window the desktop tests type into (tests/fixtures/test_window), where GTK 3 is present.
pkg_check_modules(TEST_WINDOW_GTK QUIET IMPORTED_TARGET gtk+-3.0)
if(TEST_WINDOW_GTK_FOUND)
  add_executable(orvix_test_window ${PROJECT_SOURCE_DIR}/tests/fixtures/test_window/test_window.cc)
  target_link_libraries(orvix_test_window PRIVATE PkgConfig::TEST_WINDOW_GTK)
  target_compile_definitions(orvix_test_support PUBLIC
    ORVIX_TEST_WINDOW_BIN="$<TARGET_FILE:orvix_test_window>")
endif()
