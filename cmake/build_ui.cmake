# Runs the web UI's build: cmake -DUI_DIR=... -DOUT_DIR=... -DNPM=... -DSTAMP=... -P build_ui.cmake
# Installs the packages from the lock file first when node_modules is missing or stale (as
# scripts/setup does). Build folders share ui/node_modules, so one build at a time holds it.
string(SHA1 ui_dir_id "${UI_DIR}")
set(lock_path "/tmp/orvix-ui-build-${ui_dir_id}.lock")
file(LOCK "${lock_path}" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "web UI build: cannot lock ${lock_path}: ${lock_result}")
endif()

function(run_npm)
  execute_process(COMMAND ${NPM} ${ARGN} WORKING_DIRECTORY "${UI_DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "web UI build: npm ${ARGN} failed (${status}):\n${out}\n${err}")
  endif()
endfunction()

set(lock_stamp "${UI_DIR}/node_modules/.orvix-lock-stamp")
set(need_install TRUE)
if(EXISTS "${lock_stamp}")
  file(SHA256 "${UI_DIR}/package-lock.json" want)
  file(SHA256 "${lock_stamp}" have)
  if(want STREQUAL have)
    set(need_install FALSE)
  endif()
endif()
if(need_install)
  run_npm(ci --no-audit --no-fund --loglevel=error)
  file(COPY_FILE "${UI_DIR}/package-lock.json" "${lock_stamp}")
endif()

run_npm(run build -- --outDir "${OUT_DIR}" --emptyOutDir)
file(TOUCH "${STAMP}")
