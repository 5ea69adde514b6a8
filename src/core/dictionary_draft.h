// The Dictionary screen's unsaved rows, kept by the core so that they outlive the screen, the page
// and the process: in memory and in "dictionary-draft.json" in the application data folder. The
// page sends every change; a save of the entries or a revert clears it.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "core/diagnostics.h"
#include "core/settings.h"

namespace orvix::core::dictionary_draft {

inline constexpr const char* kDraftFileName = "dictionary-draft.json";

// The rows as typed: not trimmed, blank and repeated phrases allowed.
using Rows = std::vector<settings::DictionaryEntry>;

// The file's text: {"entries": [{"from", "to"}...], "version": 1}.
std::string format_draft_file(const Rows& rows);
// The rows of a file's text, by the limits of what a page may send; the reason otherwise.
std::expected<Rows, std::string> parse_draft_file(std::string_view text);

class DictionaryDraftStore {
 public:
  // The draft at `path` that an earlier run kept, told in the log by its number of rows (never
  // their texts); a file that holds no draft is told and left to the next write. The temporaries
  // of a write cut short by the end of the process go.
  static std::shared_ptr<DictionaryDraftStore> load(std::filesystem::path path,
                                                    const diagnostics::DiagnosticsLogger& logger);

  std::optional<Rows> get() const;
  // Each returns once the file says what memory holds: a quit after the answer loses nothing. A
  // failed write keeps the rows in memory and gives the reason.
  std::expected<void, std::string> set(Rows rows);
  std::expected<void, std::string> clear();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit DictionaryDraftStore(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::optional<Rows> rows_;
};

// The reply of "get_dictionary_draft": {"entries": [{"from", "to"}...]}, or {"entries": null}
// when no draft is kept.
base::Json draft_payload(const std::optional<Rows>& rows);

}  // namespace orvix::core::dictionary_draft
