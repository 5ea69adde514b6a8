#include "core/settings_store.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json_text.h"
#include "base/unicode.h"
#include "core/diagnostics.h"

namespace orvix::core::settings {

namespace fs = std::filesystem;

namespace {

// True when the path's last three components are Orvix, Whisper and a name: a tool inside the
// app's own Whisper folder, which a later install may have replaced or removed. Components are
// taken as a path library does: repeated separators and inner "." components do not count.
bool lies_in_orvix_whisper_folder(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  if (!path.empty() && path.front() == '/') {
    parts.emplace_back("/");
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    pos = end + 1;
  }
  const size_t n = parts.size();
  return n >= 3 && parts[n - 2] == "Whisper" && parts[n - 3] == "Orvix";
}

}  // namespace

fs::path settings_file_path() { return diagnostics::support_dir() / "settings.json"; }

std::expected<AppSettings, std::string> settings_from_file_text(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  // The JSON library takes a NUL byte for the end of the text and would let what follows pass
  // unread; a valid file holds none (inside strings it must be escaped).
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(fmt::format("unexpected NUL byte (at byte {})", nul + 1));
  }
  // The JSON library would skip a byte-order mark; the file format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  // The library's own tree builder keeps the last value of a repeated key, as the format wants.
  const base::Json value = base::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(std::string("invalid JSON"));
  if (!value.is_object()) return std::unexpected(std::string("the top-level value is not an object"));
  const bool has_hotkeys = value.contains("hotkeys");
  // A file without an active model (an older one, or one written by hand) names its engine by
  // "stt_provider" alone: the active model then follows that engine's model, as for a blank one.
  // This holds on every platform, since the default record's engine is the file's on none of them
  // for certain (Qwen on an Apple Silicon Mac, Whisper elsewhere): taking the default id would
  // move a Whisper user to Qwen there and a Parakeet user to Whisper here.
  const bool has_active_model = value.contains("active_stt_model_id");

  auto read = read_settings(value);
  if (!read) return std::unexpected(read.error());
  AppSettings settings = std::move(*read);

  if (!has_active_model) settings.active_stt_model_id.clear();
  migrate_active_stt_model_id(settings);
  if (settings.whisper_binary_path && lies_in_orvix_whisper_folder(*settings.whisper_binary_path)) {
    settings.whisper_binary_path.reset();
  }
  if (!has_hotkeys) {
    if (settings.fn_hold_to_talk_enabled) settings.hotkeys.hold_enabled = *settings.fn_hold_to_talk_enabled;
    if (settings.fn_space_toggle_enabled) settings.hotkeys.toggle_enabled = *settings.fn_space_toggle_enabled;
  }
  return settings;
}

SettingsStore::SettingsStore(fs::path path, AppSettings record, bool keep_unreadable_file)
    : path_(std::move(path)),
      state_(std::make_unique<base::Guarded<State>>(State{std::move(record), keep_unreadable_file})) {}

SettingsStore SettingsStore::load() { return load_from(settings_file_path()); }

SettingsStore SettingsStore::load_from(fs::path path) {
  // A save cut short (a crash, a kill) leaves its temporary behind; nothing else will remove it.
  base::remove_stale_temporaries(path);
  auto text = base::read_regular_file(path, kMaxFileBytes);
  if (!text) {
    if (text.error().kind == base::ReadFailure::Kind::kMissing) return SettingsStore(std::move(path), AppSettings{}, false);
    // Whatever stands there but a folder (a named pipe, a link to a device too) is kept aside at
    // the first save, as an unreadable file is: nothing put there is lost to the defaults.
    SettingsStore store(std::move(path), AppSettings{}, text.error().left_a_file());
    store.unread_file_note_ =
        fmt::format("settings: left {} unread ({}) and started from the defaults; the first save keeps it aside as {}",
                    store.path_.string(), text.error().text(), store.path_.filename().string() + ".bad");
    return store;
  }
  auto settings = settings_from_file_text(*text);
  if (!settings) return SettingsStore(std::move(path), AppSettings{}, true);
  return SettingsStore(std::move(path), std::move(*settings), false);
}

AppSettings SettingsStore::snapshot() const {
  auto guard = state_->lock();
  if (!guard) return AppSettings{};
  return (*guard)->record;
}

AppSettings SettingsStore::update(const Change& change) {
  auto guard = state_->lock_ignoring_poison();
  // What the file holds, for as long as the change is not written.
  AppSettings before = guard->record;
  change(guard->record);
  const auto fail = [&](const std::string& why) {
    guard->record = std::move(before);
    if (log_) log_->log(fmt::format("settings: save failed: {}", why));
    FailedSaves::report(fmt::format("Failed to save settings: {}", why));
    return guard->record;
  };
  if (guard->keep_unreadable_file) {
    // Saving now would overwrite the only copy of what the user had.
    if (auto kept = keep_unreadable_file_locked(*guard); !kept) {
      return fail(fmt::format("the unreadable file could not be kept aside: {}", kept.error()));
    }
  }
  if (auto saved = save_locked(guard->record); !saved) return fail(saved.error());
  guard->keep_unreadable_file = false;
  return guard->record;
}

namespace {
thread_local FailedSaves* innermost_failed_saves = nullptr;
}  // namespace

FailedSaves::FailedSaves() : outer_(innermost_failed_saves) { innermost_failed_saves = this; }

FailedSaves::~FailedSaves() { innermost_failed_saves = outer_; }

void FailedSaves::report(std::string failure) {
  if (innermost_failed_saves != nullptr && !innermost_failed_saves->first_) {
    innermost_failed_saves->first_ = std::move(failure);
  }
}

std::expected<void, std::string> FailedSaves::check(const std::function<void()>& updates) {
  std::optional<std::string> failure;
  {
    FailedSaves saves;
    updates();
    failure = saves.first();
  }
  if (!failure) return {};
  report(*failure);
  return std::unexpected(std::move(*failure));
}

// A file that failed to read would otherwise be lost to the first write of the defaults. It is
// hard-linked (or, failing that, moved) to "settings.json.bad", replacing an older one; an older
// one is only ever replaced by an existing file, so a repeated attempt cannot remove it.
std::expected<void, std::string> SettingsStore::keep_unreadable_file_locked(State&) const {
  struct stat info {};
  if (::lstat(path_.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};  // gone meanwhile: nothing left to keep
    return std::unexpected(fmt::format("cannot read {}: {}", path_.string(), base::os_error_text(errno)));
  }
  fs::path bad = path_;
  bad += ".bad";
  const fs::path temp = path_.parent_path() / ("." + path_.filename().string() + ".bad.tmp");
  ::unlink(temp.c_str());
  if (::link(path_.c_str(), temp.c_str()) == 0) {
    if (::rename(temp.c_str(), bad.c_str()) == 0) return {};
    ::unlink(temp.c_str());
  }
  if (::rename(path_.c_str(), bad.c_str()) == 0) return {};
  return std::unexpected(fmt::format("cannot move {} to {}: {}", path_.string(), bad.string(), base::os_error_text(errno)));
}

std::expected<void, std::string> SettingsStore::save_locked(const AppSettings& settings) const {
  if (path_.has_parent_path()) {
    if (auto made = base::create_private_dirs(path_.parent_path()); !made) return made;
  }
  return base::write_file_atomic(path_, settings_file_text(settings), 0600);
}

SttProvider provider_for_model_id_prefix(std::string_view model_id) {
  const std::string id = base::ascii_lower(base::trim(model_id));
  if (id.starts_with("parakeet") || id.starts_with("sense-voice") || id.starts_with("sensevoice")) {
    return SttProvider::Parakeet;
  }
  if (id.starts_with("qwen") || id.starts_with("mlx-community/qwen3-asr")) return SttProvider::Qwen;
  return SttProvider::Whisper;
}

std::string_view default_model_id(SttProvider provider) {
  switch (provider) {
    case SttProvider::Parakeet: return kDefaultParakeetModelId;
    case SttProvider::Qwen: return kDefaultQwenModelId;
    case SttProvider::Whisper: return kDefaultWhisperModelId;
  }
  return kDefaultQwenModelId;
}

const std::string& model_id_field(const AppSettings& settings, SttProvider provider) {
  switch (provider) {
    case SttProvider::Parakeet: return settings.parakeet_model_id;
    case SttProvider::Qwen: return settings.qwen_model_id;
    case SttProvider::Whisper: return settings.whisper_model_id;
  }
  return settings.qwen_model_id;
}

std::string selected_model_id_or_default(std::string_view model_id, std::string_view default_id) {
  const std::string_view trimmed = base::trim(model_id);
  return std::string(trimmed.empty() ? default_id : trimmed);
}

void migrate_active_stt_model_id(AppSettings& settings) {
  if (base::trim(settings.active_stt_model_id).empty()) {
    settings.active_stt_model_id = selected_model_id_or_default(model_id_field(settings, settings.stt_provider),
                                                                default_model_id(settings.stt_provider));
  }
  settings.stt_provider = provider_for_model_id_prefix(settings.active_stt_model_id);
}

std::optional<std::string> non_empty_env(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  if (!base::is_valid_utf8(value) || base::trim(value).empty()) return std::nullopt;
  return std::string(value);
}

AppSettings apply_env_overrides(const AppSettings& settings) {
  AppSettings out = settings;
  if (auto name = non_empty_env("ORVIX_STT_PROVIDER")) {
    if (auto provider = SttProvider::from_str(*name)) {
      out.stt_provider = *provider;
      out.active_stt_model_id =
          selected_model_id_or_default(model_id_field(out, *provider), default_model_id(*provider));
    }
  }
  if (auto value = non_empty_env("ORVIX_WHISPER_MODEL_PATH")) out.whisper_model_path = std::move(value);
  if (auto value = non_empty_env("ORVIX_WHISPER_BIN")) out.whisper_binary_path = std::move(value);
  if (auto value = non_empty_env("ORVIX_PARAKEET_MODEL_PATH")) out.parakeet_model_path = std::move(value);
  if (auto value = non_empty_env("ORVIX_PARAKEET_BIN")) out.parakeet_binary_path = std::move(value);
  migrate_active_stt_model_id(out);
  return out;
}

bool live_dictation_experiment_enabled() {
  const char* raw = std::getenv("ORVIX_LIVE_DICTATION_EXPERIMENT");
  if (raw == nullptr || !base::is_valid_utf8(raw)) return false;
  const std::string_view value = base::trim(raw);
  return value == "1" || value == "on" || value == "ON" || value == "yes" || value == "YES" || value == "true" ||
         value == "TRUE";
}

}  // namespace orvix::core::settings
