# The web UI inside the executable: `npm run build` of ui/ into the build folder, then a host tool
# compresses every file of that build into the generated asset table of orvix_lib. Any change
# below ui/ (sources, public files, lock file, configuration) rebuilds both.
find_program(ORVIX_NPM npm)
if(NOT ORVIX_NPM)
  message(FATAL_ERROR "npm is needed to build the web UI (scripts/setup installs it)")
endif()

set(ORVIX_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(ORVIX_UI_BUILD_DIR ${PROJECT_BINARY_DIR}/ui-dist)
set(ORVIX_UI_STAMP ${PROJECT_BINARY_DIR}/ui-dist.stamp)
file(GLOB_RECURSE ORVIX_UI_INPUTS CONFIGURE_DEPENDS
  ${ORVIX_UI_DIR}/src/* ${ORVIX_UI_DIR}/public/*)
foreach(file index.html package.json package-lock.json vite.config.ts tsconfig.json)
  if(EXISTS ${ORVIX_UI_DIR}/${file})
    list(APPEND ORVIX_UI_INPUTS ${ORVIX_UI_DIR}/${file})
  endif()
endforeach()

add_custom_command(OUTPUT ${ORVIX_UI_STAMP}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${ORVIX_UI_DIR} -DOUT_DIR=${ORVIX_UI_BUILD_DIR}
          -DNPM=${ORVIX_NPM} -DSTAMP=${ORVIX_UI_STAMP} -P ${PROJECT_SOURCE_DIR}/cmake/build_ui.cmake
  DEPENDS ${ORVIX_UI_INPUTS} ${PROJECT_SOURCE_DIR}/cmake/build_ui.cmake
  COMMENT "Building the web UI" VERBATIM)

add_executable(orvix_embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cc)
target_link_libraries(orvix_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

set(ORVIX_WEB_ASSETS_CC ${PROJECT_BINARY_DIR}/generated/web_assets_table.cc)
add_custom_command(OUTPUT ${ORVIX_WEB_ASSETS_CC}
  COMMAND orvix_embed_assets ${ORVIX_UI_BUILD_DIR} ${ORVIX_WEB_ASSETS_CC}
  DEPENDS ${ORVIX_UI_STAMP} orvix_embed_assets
  COMMENT "Embedding the web UI" VERBATIM)
target_sources(orvix_lib PRIVATE ${ORVIX_WEB_ASSETS_CC})
