# The build step of whisper.cpp (cmake/whisper_cli.cmake): builds only the whisper-cli target,
# with ORVIX_JOBS compile jobs when it is set, else DEFAULT_JOBS.
if(DEFINED ENV{ORVIX_JOBS} AND "$ENV{ORVIX_JOBS}" MATCHES "^[1-9][0-9]*$")
  set(jobs "$ENV{ORVIX_JOBS}")
else()
  set(jobs "${DEFAULT_JOBS}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target whisper-cli -j ${jobs}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "whisper-cli did not build (${result})")
endif()
