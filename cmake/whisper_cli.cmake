# whisper-cli, the program the Whisper engine runs, built from the pinned whisper.cpp source
# (fetched by scripts/setup.d/whisper-cpp) and placed in the bundle beside the executable, where
# the engine looks for it first:
#   ${ORVIX_BUNDLE_DIR}/Contents/MacOS/whisper-cli
# Its own build (Release, static, no tests) lives in ${PROJECT_BINARY_DIR}/whisper.cpp, apart from
# this project's flags and sanitizers; its long output goes to the log files there. Built once:
# later builds find it done.
set(ORVIX_WHISPER_CPP_VERSION 1.9.1)
if(DEFINED ENV{ORVIX_CACHE_DIR} AND NOT "$ENV{ORVIX_CACHE_DIR}" STREQUAL "")
  set(orvix_whisper_cache "$ENV{ORVIX_CACHE_DIR}")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(orvix_whisper_cache "$ENV{HOME}/.cache/orvix")
else()
  set(orvix_whisper_cache "/tmp/.cache/orvix")
endif()
set(ORVIX_WHISPER_CPP_SOURCE "${orvix_whisper_cache}/whisper.cpp-${ORVIX_WHISPER_CPP_VERSION}/source"
    CACHE PATH "The whisper.cpp source that whisper-cli is built from")
if(NOT EXISTS "${ORVIX_WHISPER_CPP_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "The whisper.cpp source is missing at ${ORVIX_WHISPER_CPP_SOURCE}: run scripts/setup "
                      "(or set ORVIX_WHISPER_CPP_SOURCE)")
endif()

cmake_host_system_information(RESULT orvix_cores QUERY NUMBER_OF_LOGICAL_CORES)
set(orvix_whisper_build_dir ${PROJECT_BINARY_DIR}/whisper.cpp)
set(orvix_whisper_built ${orvix_whisper_build_dir}/bin/whisper-cli)

include(ExternalProject)
ExternalProject_Add(whisper_cpp
  SOURCE_DIR ${ORVIX_WHISPER_CPP_SOURCE}
  BINARY_DIR ${orvix_whisper_build_dir}
  PREFIX ${orvix_whisper_build_dir}/step
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DBUILD_SHARED_LIBS=OFF
    -DWHISPER_BUILD_TESTS=OFF
    -DWHISPER_BUILD_SERVER=OFF
    -DGGML_CCACHE=OFF
  # ORVIX_JOBS, read when the step runs, caps its compile jobs as it does this project's.
  BUILD_COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${orvix_whisper_build_dir} -DDEFAULT_JOBS=${orvix_cores}
                -P ${PROJECT_SOURCE_DIR}/cmake/build_whisper_cli.cmake
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${orvix_whisper_built}
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON)

set(ORVIX_BUNDLED_WHISPER_CLI ${ORVIX_BUNDLE_DIR}/Contents/MacOS/whisper-cli)
add_custom_command(OUTPUT ${ORVIX_BUNDLED_WHISPER_CLI}
  COMMAND ${CMAKE_COMMAND} -E copy ${orvix_whisper_built} ${ORVIX_BUNDLED_WHISPER_CLI}
  DEPENDS whisper_cpp ${orvix_whisper_built}
  COMMENT "Placing whisper-cli in the bundle" VERBATIM)
add_custom_target(orvix_whisper_cli ALL DEPENDS ${ORVIX_BUNDLED_WHISPER_CLI})
add_dependencies(orvix orvix_whisper_cli)
