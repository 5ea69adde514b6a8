# The HUD page folder beside the executable, <resources>/resources/hud-dist: the same web UI
# build that is embedded (ui-dist), copied whole after each UI build, so the native HUD panel's
# page and the windows' pages never differ. No second build of the UI.
set(ORVIX_HUD_DIST_DIR ${ORVIX_APP_RESOURCES}/hud-dist)
set(ORVIX_HUD_DIST_STAMP ${PROJECT_BINARY_DIR}/hud-dist.stamp)
add_custom_command(OUTPUT ${ORVIX_HUD_DIST_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ORVIX_HUD_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${ORVIX_UI_BUILD_DIR} ${ORVIX_HUD_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${ORVIX_HUD_DIST_STAMP}
  DEPENDS ${ORVIX_UI_STAMP}
  COMMENT "Laying out resources/hud-dist from the web UI build" VERBATIM)
set(ORVIX_GENERATED_RESOURCES ${ORVIX_GENERATED_RESOURCES} ${ORVIX_HUD_DIST_STAMP} CACHE INTERNAL "")
