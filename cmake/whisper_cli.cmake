# Where scripts/setup.d/whisper-cli installs the real whisper-cli; the tests that run the real
# program read it as ORVIX_WHISPER_CLI_PATH. Override with -DORVIX_WHISPER_CLI=/path/to/whisper-cli.
if(DEFINED ENV{ORVIX_CACHE_DIR} AND NOT "$ENV{ORVIX_CACHE_DIR}" STREQUAL "")
  set(orvix_whisper_cache "$ENV{ORVIX_CACHE_DIR}")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(orvix_whisper_cache "$ENV{HOME}/.cache/orvix")
else()
  set(orvix_whisper_cache "/tmp/.cache/orvix")
endif()
set(ORVIX_WHISPER_CLI "${orvix_whisper_cache}/whisper.cpp-1.9.1/bin/whisper-cli"
    CACHE FILEPATH "The real whisper-cli used by the tests")
target_compile_definitions(orvix_test_support PUBLIC ORVIX_WHISPER_CLI_PATH="${ORVIX_WHISPER_CLI}")
