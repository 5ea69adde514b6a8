#include "core/speech/qwen_recorder.h"

#include <cstdint>

namespace orvix::core::speech::qwen {

namespace fs = std::filesystem;

int64_t whole_ms(TimePoint from, TimePoint to) {
  if (to <= from) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

uint64_t recorder_address(const RecorderHandle& recorder) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(recorder.get()));
}

std::expected<RecorderHandle, std::string> create_prepared_recorder(const platform::AudioRecorderFactory& recorders,
                                                                    const fs::path& path) {
  if (!recorders) return std::unexpected(std::string("Unknown error"));
  auto made = recorders(path, kRecorderSettings);
  if (!made) return std::unexpected(made.error().empty() ? std::string("Unknown error") : made.error());
  if (!*made) return std::unexpected(std::string("Unknown error"));
  RecorderHandle recorder(std::move(*made));
  recorder->set_metering_enabled(true);
  if (!recorder->prepare_to_record()) {
    recorder.reset();
    return std::unexpected(std::string(kFailedToPrepare));
  }
  return recorder;
}

std::expected<StartTimings, std::string> start_prepared_recorder(const RecorderHandle& recorder, const Clock& clock) {
  if (!recorder) return std::unexpected(std::string(kRecorderNotPrepared));
  StartTimings timings;
  TimePoint mark = clock();
  (void)recorder->delete_recording();
  TimePoint done = clock();
  timings.delete_ms = whole_ms(mark, done);

  mark = clock();
  const bool prepared = recorder->prepare_to_record();
  done = clock();
  timings.prepare_ms = whole_ms(mark, done);
  if (!prepared) return std::unexpected(std::string(kFailedToPrepare));

  mark = clock();
  const bool recording = recorder->record();
  done = clock();
  timings.record_ms = whole_ms(mark, done);
  if (!recording) return std::unexpected(std::string(kFailedToStart));
  return timings;
}

void stop_and_release(RecorderHandle& recorder) {
  if (!recorder) return;
  recorder->stop();
  recorder.reset();
}

float read_peak(const RecorderHandle& recorder) {
  if (!recorder) return platform::kSilencePowerDb;
  recorder->update_meters();
  return recorder->peak_power(0);
}

}  // namespace orvix::core::speech::qwen
