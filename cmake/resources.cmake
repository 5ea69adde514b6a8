# The runnable app is laid out as a bundle, so resource lookups relative to the executable hold:
#   ${ORVIX_BUNDLE_DIR}/Contents/MacOS/orvix
#   ${ORVIX_BUNDLE_DIR}/Contents/MacOS/whisper-cli          (cmake/whisper_cli.cmake)
#   ${ORVIX_BUNDLE_DIR}/Contents/Resources/resources/...    (a copy of resources/ plus generated files)
# The app reads its resources from the inner "resources" folder whenever that folder exists, so
# everything it ships goes there; Contents/Resources itself holds nothing else.
set(ORVIX_BUNDLE_DIR ${PROJECT_BINARY_DIR}/Orvix.app)
set(ORVIX_BUNDLE_RESOURCES ${ORVIX_BUNDLE_DIR}/Contents/Resources)
set(ORVIX_APP_RESOURCES ${ORVIX_BUNDLE_RESOURCES}/resources)
set_target_properties(orvix PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORVIX_BUNDLE_DIR}/Contents/MacOS)
# The desktop module sits beside the executable, where the program looks for it.
if(TARGET orvix_gtk)
  set_target_properties(orvix_gtk PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ORVIX_BUNDLE_DIR}/Contents/MacOS)
endif()

file(GLOB_RECURSE ORVIX_RESOURCE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
set(ORVIX_RESOURCE_OUTPUTS)
foreach(file ${ORVIX_RESOURCE_FILES})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/resources ${file})
  add_custom_command(OUTPUT ${ORVIX_APP_RESOURCES}/${rel}
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${ORVIX_APP_RESOURCES}/${rel}
    DEPENDS ${file} VERBATIM)
  list(APPEND ORVIX_RESOURCE_OUTPUTS ${ORVIX_APP_RESOURCES}/${rel})
endforeach()
# Files made at build time (e.g. spoken test recordings) append themselves to this list.
set(ORVIX_GENERATED_RESOURCES "" CACHE INTERNAL "")
include(cmake/generated_resources.cmake OPTIONAL)
include(cmake/hud_dist.cmake)
add_custom_target(orvix_resources ALL DEPENDS ${ORVIX_RESOURCE_OUTPUTS} ${ORVIX_GENERATED_RESOURCES})
add_dependencies(orvix orvix_resources)
target_compile_definitions(orvix_lib PUBLIC ORVIX_DEV_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources")
# The resources as this build lays them out (generated recordings included), for runs from the
# build tree whose executable is not inside the bundle (tests).
target_compile_definitions(orvix_lib PUBLIC ORVIX_BUILT_RESOURCES_DIR="${ORVIX_BUNDLE_RESOURCES}")
