// The routing of the engines' and live dictation's results (CoreController::
// handle_transcription_event): live chunks are typed while the user still speaks, finals pass the
// low-audio filter and go to the insertion worker, errors end the dictation. The pure rules it
// uses are here so that they can be checked on their own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/controller/app_state.h"
#include "core/speech/activity_gate.h"

namespace orvix::core::controller {

// How long a live chunk waits for each of its two questions to the main thread.
inline constexpr std::chrono::milliseconds kLiveChunkQueryWait{250};
// Live chunks go out in runs of this many UTF-16 units, without pauses.
inline constexpr size_t kLiveChunkUnits = 32;

// What to type for the next live chunk after `typed` so far: the trimmed chunk (empty when it is
// blank), after one space unless nothing was typed yet, the last typed character (white space
// aside) opens a bracket or is "/", or the chunk starts with closing punctuation.
std::string text_for_live_append_after(std::string_view typed, std::string_view chunk);

// Whether a final is a filler phrase ("thanks", "thank you") invented for a dictation that held
// no speech: never while listening or without the dictation's meter counts; otherwise only when
// its peak stayed at or below low_activity_peak_max, it never ran long enough, had too few
// active frames and was never loud (a peak that is not finite counts as 0 and as not loud).
bool should_discard_low_audio_final(AppState state,
                                    const std::optional<speech::activity_gate::DictationActivity>& activity,
                                    const speech::activity_gate::DictationGateConfig& gate, std::string_view text);

}  // namespace orvix::core::controller
