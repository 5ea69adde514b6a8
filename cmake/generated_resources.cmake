# Spoken test recordings for the speech-to-text check, made at build time with espeak-ng and sox
# (16 kHz mono 16-bit WAV) instead of being kept in the repository.
#   ${ORVIX_APP_RESOURCES}/Diagnostics/Audio/<name>.wav
# en_hello.wav doubles as the clip that keeps an engine warm.
find_program(ORVIX_ESPEAK_NG espeak-ng)
find_program(ORVIX_SOX sox)

# name|voice|text, one recording each.
set(ORVIX_DIAGNOSTICS_RECORDINGS
  "en_hello|en-us|hello"
  "ko_dae-han-min-guk|ko|대한민국"
  "en_quick_brown_fox|en-us|The quick brown fox jumps over the lazy dog. A journey of a thousand miles begins with a single step. Every morning the city wakes up slowly, one window at a time.")

if(NOT ORVIX_ESPEAK_NG OR NOT ORVIX_SOX)
  message(WARNING "espeak-ng or sox not found: the diagnostics test recordings are not built "
                  "(scripts/setup installs both)")
  return()
endif()

set(orvix_audio_out ${ORVIX_APP_RESOURCES}/Diagnostics/Audio)
set(orvix_audio_work ${PROJECT_BINARY_DIR}/diagnostics_audio)
set(orvix_audio_outputs)
foreach(entry ${ORVIX_DIAGNOSTICS_RECORDINGS})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 voice)
  list(GET fields 2 text)
  add_custom_command(OUTPUT ${orvix_audio_out}/${name}.wav
    COMMAND ${CMAKE_COMMAND} -E make_directory ${orvix_audio_work} ${orvix_audio_out}
    COMMAND ${ORVIX_ESPEAK_NG} -v ${voice} -w ${orvix_audio_work}/${name}.speech.wav ${text}
    # -R and -D keep the output byte-for-byte repeatable; the padding gives engines a lead-in.
    COMMAND ${ORVIX_SOX} -R ${orvix_audio_work}/${name}.speech.wav -D -r 16000 -c 1 -b 16
            ${orvix_audio_out}/${name}.wav pad 0.25 0.25
    DEPENDS ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Speaking Diagnostics/Audio/${name}.wav"
    VERBATIM)
  list(APPEND orvix_audio_outputs ${orvix_audio_out}/${name}.wav)
endforeach()
set(ORVIX_GENERATED_RESOURCES ${ORVIX_GENERATED_RESOURCES} ${orvix_audio_outputs} CACHE INTERNAL "")
