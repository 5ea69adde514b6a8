// The one master copy of the settings behind a mutex, its file, the repairs made at load, and the
// effective settings: the stored record with the ORVIX_ environment overrides applied.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "core/diagnostics.h"
#include "core/settings.h"

namespace orvix::core::settings {

class SettingsStore {
 public:
  // A change edits the master record; it runs exactly once, with the settings mutex held.
  using Change = std::function<void(AppSettings&)>;

  // At most this much of the file is read: far more than the settings the app writes, whose
  // longest texts come in requests of at most 16 MiB.
  static constexpr size_t kMaxFileBytes = size_t{16} << 20;

  // Reads "settings.json" in the application data directory. Any failure gives the defaults;
  // nothing is logged or created here. Temporaries that an interrupted save of ours left beside
  // the file (".settings.json.tmp-XXXXXXXX") are removed.
  static SettingsStore load();
  // The same for a file at `path` (the application uses load()).
  static SettingsStore load_from(std::filesystem::path path);

  // The line for the log when load found a file it did not read (not a regular file, larger
  // than kMaxFileBytes, unreadable); none when it read the file or there was none. What a read
  // file holds is not told.
  const std::optional<std::string>& unread_file_note() const { return unread_file_note_; }

  SettingsStore(SettingsStore&&) noexcept = default;
  SettingsStore& operator=(SettingsStore&&) noexcept = default;

  // A copy of the master record; the defaults once a holder failed inside the mutex.
  AppSettings snapshot() const;

  // Where the store says why a save did not happen; none until the log exists.
  void attach_log(diagnostics::DiagnosticsLogger logger) { log_ = std::move(logger); }

  // Runs the change on the master record (also after a failure poisoned the mutex), rewrites the
  // whole file while still holding the mutex, and returns a copy of the record. When the write
  // fails, the record goes back to what it was before the change, which is what the file holds:
  // the attached log says "settings: save failed: {}", and the failure goes to the FailedSaves
  // of the calling thread, if there is one, so that the request that made the change is answered
  // with it. While an unreadable file cannot be kept aside as "settings.json.bad", no save happens
  // at all and the change fails the same way, so the file is never overwritten. An exception
  // from the change propagates and leaves the mutex poisoned.
  AppSettings update(const Change& change);

  // Writes the record as the whole file: private folders, temp file, fsync, rename (mode 0600).
  // Called by update with the mutex held.
  std::expected<void, std::string> save_locked(const AppSettings& settings) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  struct State {
    AppSettings record;
    // The file on disk could not be read; it is kept beside as "settings.json.bad" before the
    // first successful write replaces it.
    bool keep_unreadable_file = false;
  };

  SettingsStore(std::filesystem::path path, AppSettings record, bool keep_unreadable_file);
  std::expected<void, std::string> keep_unreadable_file_locked(State& state) const;

  std::filesystem::path path_;
  std::unique_ptr<base::Guarded<State>> state_;
  std::optional<diagnostics::DiagnosticsLogger> log_;
  std::optional<std::string> unread_file_note_;
};

// Gathers the failed saves of the updates this thread makes while it lives (only the innermost
// one, when they nest): whoever answers a request answers the failure rather than a success.
class FailedSaves {
 public:
  FailedSaves();
  ~FailedSaves();
  FailedSaves(const FailedSaves&) = delete;
  FailedSaves& operator=(const FailedSaves&) = delete;

  // What the first failed save said, as the user reads it; none while every save succeeded.
  const std::optional<std::string>& first() const { return first_; }

  // Hands a failure to the thread's innermost FailedSaves; dropped when there is none.
  static void report(std::string failure);

  // Runs the updates and answers the first of their saves that failed, which also goes on to the
  // FailedSaves around the call: what a caller does once a change is saved can wait for this.
  static std::expected<void, std::string> check(const std::function<void()>& updates);

 private:
  FailedSaves* outer_;
  std::optional<std::string> first_;
};

// The path of the settings file: "settings.json" in support_dir().
std::filesystem::path settings_file_path();

// Everything load does with the text of an existing file: UTF-8, NUL and JSON checks (a repeated key
// keeps its last value), the reader, then the post-load repairs. An error means "use defaults".
std::expected<AppSettings, std::string> settings_from_file_text(std::string_view text);

// The provider that the store derives from a model id: by prefix alone, trimmed, ASCII case
// ignored. (Not the controller's rule, which looks the id up in the model catalogues first.)
SttProvider provider_for_model_id_prefix(std::string_view model_id);

// The default model id of a provider and the record's model id field for it.
std::string_view default_model_id(SttProvider provider);
const std::string& model_id_field(const AppSettings& settings, SttProvider provider);

// The trimmed id when something is left, else the default.
std::string selected_model_id_or_default(std::string_view model_id, std::string_view default_id);

// Fills a blank active model id from the provider's model id, then makes the provider follow the
// active model id.
void migrate_active_stt_model_id(AppSettings& settings);

// The variable's whole value when it is set, valid UTF-8 and not blank after trimming.
std::optional<std::string> non_empty_env(const char* name);

// A copy of the settings with ORVIX_STT_PROVIDER, ORVIX_WHISPER_MODEL_PATH, ORVIX_WHISPER_BIN,
// ORVIX_PARAKEET_MODEL_PATH and ORVIX_PARAKEET_BIN applied, then the model-id migration.
// Read afresh on every call; never written back.
AppSettings apply_env_overrides(const AppSettings& settings);

// ORVIX_LIVE_DICTATION_EXPERIMENT, trimmed, is one of 1, on, ON, yes, YES, true, TRUE.
bool live_dictation_experiment_enabled();

}  // namespace orvix::core::settings
