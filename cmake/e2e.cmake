# The app's stand-in for the browser end-to-end tests (tests/e2e, run by scripts/test.d/browser-e2e):
# the headless shell and its web host serving the embedded web UI.
add_executable(orvix_web_host_demo ${PROJECT_SOURCE_DIR}/tests/e2e/demo_host.cc)
target_link_libraries(orvix_web_host_demo PRIVATE orvix_lib)

# The whole application on the same headless backends, with a line protocol on its standard input
# for the user's part (permissions, keys, file dialogs) and a test catalogue for the installs.
add_executable(orvix_e2e_app ${PROJECT_SOURCE_DIR}/tests/e2e/app_host.cc)
target_link_libraries(orvix_e2e_app PRIVATE orvix_lib)

# The native HUD panel's host side, for the browser tests of the HUD page bridge.
add_executable(orvix_hud_bridge_host ${PROJECT_SOURCE_DIR}/tests/e2e/hud_bridge_host.cc)
target_link_libraries(orvix_hud_bridge_host PRIVATE orvix_lib)
