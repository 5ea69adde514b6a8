#include "core/speech/engine_support.h"

#include <time.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "core/diagnostics.h"
#include "core/speech/temp_files.h"
#include "core/wav.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;

namespace {

// The file's name and where it was found, or "Missing" alone: "Missing (missing)" says it twice.
std::string found_name(const ResolvedPath& resolved) {
  if (!resolved.path) return "Missing";
  return fmt::format("{} ({})", last_component_lossy(resolved.path->string()), path_kind_label(resolved.kind));
}

}  // namespace

std::string language_label_for_code(std::string_view code) {
  const std::string_view trimmed = base::trim(code);
  if (trimmed.empty() || base::ascii_lower(trimmed) == "auto") return "auto";
  return std::string(trimmed);
}

std::string last_component_lossy(const std::string& path) {
  return base::utf8_lossy(fs::path(path).filename().string());
}

std::string engine_summary_line(bool available, const std::string& language, const ResolvedPath& model,
                                const ResolvedPath& binary) {
  return fmt::format("Available: {} | Lang: {} | Model: {} | Binary: {}", available ? "Yes" : "No", language,
                     found_name(model), found_name(binary));
}

void send_engine_event(const EngineEventSender& events, TranscriptionEvent event) {
  if (events) (void)events->send(std::move(event));
}

std::string quote_process_output(const std::string& text, bool redact, size_t limit) {
  const size_t count = base::char_count(text);
  if (redact) return fmt::format("[redacted, chars={}]", count);
  if (count <= limit) return text;
  size_t pos = 0;
  for (size_t skipped = 0; skipped < count - limit; ++skipped) base::next_char(text, pos);
  return "…" + text.substr(pos);
}

// --- Saved copies ---

fs::path saved_recordings_dir() { return diagnostics::support_dir() / "Diagnostics" / "Recordings"; }

fs::path engine_recordings_dir() { return diagnostics::support_dir() / "Recordings"; }

std::string saved_recording_name(std::string_view prefix, StampClock clock) {
  const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  struct tm parts {};
  if (clock == StampClock::kUtc) {
    ::gmtime_r(&now, &parts);
  } else {
    ::localtime_r(&now, &parts);
  }
  char stamp[32] = {};
  ::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  return fmt::format("{}-{}-{}.wav", prefix, stamp, base::uuid_v4().substr(0, 8));
}

std::optional<fs::path> save_recording_copy(const fs::path& wav, const fs::path& dir, std::string_view prefix,
                                            StampClock clock) {
  if (!base::create_private_dirs(dir)) return std::nullopt;
  auto bytes = base::read_regular_file(wav, audio_capture::kMaxWavFileBytes);
  if (!bytes) return std::nullopt;
  const fs::path target = dir / saved_recording_name(prefix, clock);
  // Made on the stop path, before the recogniser may start: waiting for the disk here would hold
  // up every dictation by a time that grows with the take, for a diagnostics copy.
  if (!base::write_file_atomic(target, *bytes, 0600, base::FlushToDisk::kNo)) return std::nullopt;
  return target;
}

// --- Generations ---

uint64_t EngineGeneration::raise() {
  std::lock_guard hold(runs_mutex_);
  const uint64_t now = value_->fetch_add(1) + 1;
  std::erase_if(runs_, [now](const auto& run) {
    auto flag = run.second.lock();
    if (!flag) return true;
    if (run.first == now) return false;
    flag->set();
    return true;
  });
  return now;
}

std::shared_ptr<base::CancelFlag> EngineGeneration::stop_flag_for(uint64_t generation) {
  auto flag = std::make_shared<base::CancelFlag>();
  std::lock_guard hold(runs_mutex_);
  if (value_->load() != generation) {
    flag->set();
    return flag;
  }
  std::erase_if(runs_, [](const auto& run) { return run.second.expired(); });
  runs_.emplace_back(generation, flag);
  return flag;
}

// --- The recording slot ---

EngineRecorder::~EngineRecorder() {
  auto slot = slot_.lock_ignoring_poison();
  if (!slot->has_value()) return;
  (void)(*slot)->session.stop_inner(true);
  temp_files::remove((*slot)->wav_path);
}

std::expected<void, std::string> EngineRecorder::begin(
    std::string_view stem, RaiseGeneration when, const std::function<audio_capture::AudioCaptureOptions()>& options) {
  auto slot = slot_.lock_ignoring_poison();
  if (slot->has_value()) return {};
  uint64_t generation = 0;
  if (when == RaiseGeneration::kBeforeCapture) generation = generation_->raise();
  auto wav_path = audio_capture::temp_recording_path(stem);
  if (!wav_path) return std::unexpected(wav_path.error());
  auto session = audio_capture::AudioCaptureSession::start(*wav_path, options());
  if (!session) {
    // A capture that failed after creating its file leaves the header behind; it is ours to remove.
    temp_files::remove(*wav_path);
    return std::unexpected(session.error());
  }
  if (when == RaiseGeneration::kAfterCapture) generation = generation_->raise();
  audio_capture::AudioCaptureResolvedInfo info = session->resolved_info();
  slot->emplace(RecordingState{std::move(*session), std::move(*wav_path), std::move(info), generation});
  return {};
}

void EngineRecorder::finish(const std::function<void(const RecordingState&, float)>& then) {
  auto slot = slot_.lock_ignoring_poison();
  if (!slot->has_value()) return;
  RecordingState recording = std::move(**slot);
  slot->reset();
  const float session_peak = recording.session.meter_snapshot().second;
  (void)std::move(recording.session).stop();
  then(recording, session_peak);
}

void EngineRecorder::cancel() {
  generation_->raise();
  auto slot = slot_.lock_ignoring_poison();
  if (!slot->has_value()) return;
  RecordingState recording = std::move(**slot);
  slot->reset();
  (void)recording.session.stop_inner(true);
  // The discard keeps the file when it could not finish it; a cancelled recording is never kept.
  temp_files::remove(recording.wav_path);
}

std::optional<MeterReading> EngineRecorder::meter_snapshot() const {
  auto slot = slot_.lock_ignoring_poison();
  if (!slot->has_value()) return std::nullopt;
  return (*slot)->session.meter_snapshot();
}

bool EngineRecorder::heard() const {
  auto slot = slot_.lock_ignoring_poison();
  return slot->has_value() && (*slot)->session.heard();
}

std::optional<std::string> EngineRecorder::capture_failure() const {
  auto slot = slot_.lock_ignoring_poison();
  if (!slot->has_value()) return std::nullopt;
  return (*slot)->session.failure();
}

std::optional<audio_capture::AudioCaptureResolvedInfo> EngineRecorder::capture_info() const {
  auto slot = slot_.lock_ignoring_poison();
  if (!slot->has_value()) return std::nullopt;
  return (*slot)->capture_info;
}

// --- Transcription threads ---

void finish_silent_recording(const RecordingTicket& ticket) {
  temp_files::remove(ticket.wav_path);
  if (ticket.current()) send_engine_event(ticket.events, TranscriptionEvent::final_text(std::string()));
}

namespace {

// The thread deletes its recording whatever happens inside it.
void transcription_thread(const RecordingTicket& ticket, const TranscribeRecording& transcribe) {
  try {
    if (ticket.current()) {
      TranscriptionEvent event = transcribe(ticket);
      if (ticket.current()) send_engine_event(ticket.events, std::move(event));
    }
  } catch (...) {
  }
  temp_files::remove(ticket.wav_path);
}

}  // namespace

void spawn_transcription(RecordingTicket ticket, TranscribeRecording transcribe, std::string_view engine) {
  try {
    std::thread([ticket, transcribe = std::move(transcribe)] { transcription_thread(ticket, transcribe); }).detach();
  } catch (const std::system_error& error) {
    temp_files::remove(ticket.wav_path);
    if (ticket.current()) {
      send_engine_event(ticket.events,
                        TranscriptionEvent::error(fmt::format("{} transcription could not start: {}", engine, error.what())));
    }
  }
}

}  // namespace orvix::core::speech
