// The Dictionary screen's unsaved rows, kept by the core so that they outlive the screen, the page
// and the process: in memory and in "dictionary-draft.json" in the application data folder.
//
// One draft serves every page. Each row has an id that the page gives it, so that pages send only
// the rows they changed and every page can apply what another sent: a change never takes away a
// row that it does not name. The draft also keeps the saved entries it started from (its base),
// so that a page can tell when the saved entries changed under it. Each accepted change counts
// one revision further; a whole replacement or a clear may ask for the revision it was made from.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "core/diagnostics.h"
#include "core/settings.h"

namespace orvix::core::dictionary_draft {

inline constexpr const char* kDraftFileName = "dictionary-draft.json";

// A draft's own bounds, wider than a saved list's (200 entries of 80 bytes) so that what was
// typed past those is kept as typed, yet small enough that no page can fill the disk with it.
inline constexpr size_t kMaxRows = 500;
inline constexpr size_t kMaxTextBytes = 1024;
inline constexpr size_t kMaxIdBytes = 64;
// Every row of a draft removed and as many added, in one request.
inline constexpr size_t kMaxChanges = 2 * kMaxRows;
// What a file holding the largest draft may take, with room for escapes.
inline constexpr size_t kMaxFileBytes = size_t{8} << 20;

// Texts as typed: not trimmed, blank and repeated phrases allowed.
struct Row {
  std::string id;
  std::string from;
  std::string to;
  bool operator==(const Row&) const = default;
};
using Rows = std::vector<Row>;

struct Draft {
  uint64_t revision = 0;
  Rows base;
  // False for a draft kept before drafts knew their base: a page gives it one.
  bool base_known = true;
  Rows rows;
  // Rows whose latest change could not be kept: what the draft holds of them is older than what
  // was typed, or nothing at all.
  std::vector<std::string> not_kept;
  // Set by the page that applied the draft's changes onto saved entries that had changed under it.
  bool saved_changed = false;
  bool operator==(const Draft&) const = default;
};

// One row as the page holds it now, or its removal.
struct Change {
  std::string id;
  bool removed = false;
  std::string from;
  std::string to;
};

// "change_dictionary_draft": the rows changed; `base` only from a page that knows of no draft,
// to begin one.
struct ChangeRequest {
  std::vector<Change> changes;
  std::optional<Rows> base;
  std::string source;
};
// "set_dictionary_draft": the whole draft, in place of the kept one when that is still at
// `revision` (none: only when no draft is kept).
struct ReplaceRequest {
  Rows rows;
  Rows base;
  std::optional<uint64_t> revision;
  bool saved_changed = false;
  std::string source;
};
// "clear_dictionary_draft": none kept any more, when the kept one is still at `revision` (none:
// whatever is kept).
struct ClearRequest {
  std::optional<uint64_t> revision;
  std::string reason;
  std::string source;
};

std::expected<ChangeRequest, std::string> parse_change_request(const base::Json& params);
std::expected<ReplaceRequest, std::string> parse_replace_request(const base::Json& params);
std::expected<ClearRequest, std::string> parse_clear_request(const base::Json& params);

// The refusals a page answers by reading the draft again.
inline constexpr const char* kNoDraft = "No dictionary draft is kept.";
inline constexpr const char* kOtherBase = "The dictionary draft began from other saved entries.";
inline constexpr const char* kChangedMeanwhile = "The dictionary draft changed meanwhile.";

// The file's text: {"base", "entries", "notKept", "revision", "savedChanged", "version": 2}. A
// file of the first version ({"entries": [{"from", "to"}], "version": 1}) is read too: its rows
// get ids of their own and it has no base.
std::string format_draft_file(const Draft& draft);
std::expected<Draft, std::string> parse_draft_file(std::string_view text);

// The rows the page sees and their revision; what could not be kept; the last write's failure.
struct Applied {
  uint64_t revision = 0;
  std::vector<std::string> not_kept;
  std::optional<std::string> write_error;
};

class DictionaryDraftStore {
 public:
  // The draft at `path` that an earlier run kept, told in the log by its number of rows (never
  // their texts); a file that holds no draft is told and left to the next write. The temporaries
  // of a write cut short by the end of the process go.
  static std::shared_ptr<DictionaryDraftStore> load(std::filesystem::path path,
                                                    const diagnostics::DiagnosticsLogger& logger);
  ~DictionaryDraftStore();

  // Told every accepted change as the "dictionary_draft" event's payload, after the store's lock
  // is let go.
  using Listener = std::function<void(base::Json)>;
  void set_listener(Listener listener);

  std::optional<Draft> get() const;
  // Each answers at once: the file is written by a thread of the store, at most once per
  // kWriteInterval, so that fast typing costs no write per key. `flush` writes what is pending
  // before it returns (the app calls it on its way out). A failed write keeps the draft in memory
  // and is told by the next answers until a write succeeds.
  std::expected<Applied, std::string> change(const ChangeRequest& request);
  std::expected<Applied, std::string> replace(const ReplaceRequest& request);
  std::expected<Applied, std::string> clear(const ClearRequest& request);
  // The entries saved: a draft that holds just those (as trimmed) is done; one that holds more
  // (a change that came after the page saved) stays, and its base tells that it began elsewhere.
  void saved(const std::vector<settings::DictionaryEntry>& entries);
  void flush();

  const std::filesystem::path& path() const { return path_; }

  static constexpr std::chrono::milliseconds kWriteInterval{50};

 private:
  explicit DictionaryDraftStore(std::filesystem::path path) : path_(std::move(path)) {}
  // Under `mutex_`: counts the change and wakes the writer. Returns the answer.
  Applied changed_locked(std::unique_lock<std::mutex>& lock);
  void tell(base::Json event);
  void write_loop(std::stop_token stop);
  void write_pending();

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<Draft> draft_;
  uint64_t revision_ = 0;
  uint64_t generation_ = 0;
  uint64_t written_generation_ = 0;
  std::optional<std::string> write_error_;
  Listener listener_;
  // One write at a time, by the writer or by `flush`.
  std::mutex write_mutex_;
  std::jthread writer_;
};

// The reply of "get_dictionary_draft": {"entries": null} when no draft is kept, else {"base" (null
// when not known), "entries" (each {"from", "id", "to"}), "notKept", "revision", "savedChanged"}.
base::Json draft_payload(const std::optional<Draft>& draft);
base::Json applied_payload(const Applied& applied);

// Writes what every store of the process holds unwritten; for the ends of the process that skip
// the app's own way out (a toolkit's exit when its display goes).
void flush_all();

}  // namespace orvix::core::dictionary_draft
