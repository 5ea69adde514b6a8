// The record of every transcript the dictation pipeline inserted or tried to insert, kept in
// memory and in "transcription_history.json" in the application data directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/json_text.h"
#include "base/time.h"
#include "core/diagnostics.h"

namespace orvix::core::history {

inline constexpr const char* kHistoryFileName = "transcription_history.json";
// Bounds the file and every rewrite of it.
inline constexpr std::size_t kHistoryHardCap = 10000;

// The application that received the text.
struct TranscriptionTarget {
  int32_t pid = 0;
  std::optional<std::string> bundle_id;
  std::optional<std::string> name;

  friend bool operator==(const TranscriptionTarget&, const TranscriptionTarget&) = default;
};

// One insertion attempt.
struct TranscriptionHistoryItem {
  std::string id;          // lower-case hyphenated v4 UUID
  std::string created_at;  // RFC 3339 text, kept as read (never rewritten)
  std::string engine_kind;  // "whisperLocal", "parakeetLocal" or "qwenLocal"
  std::string inserted_text;
  std::optional<TranscriptionTarget> target;
  bool insert_ok = false;
  std::optional<std::string> error;

  // A fresh id and the current UTC time; the rest as given.
  static TranscriptionHistoryItem create(std::string engine_kind, std::string inserted_text,
                                         std::optional<TranscriptionTarget> target, bool insert_ok,
                                         std::optional<std::string> error);

  // The UI's form: the file's members and omissions, keys in ascending order.
  base::Json to_json_value() const;
  // The same as compact JSON text, written straight from the fields.
  std::string to_json_text() const;

  friend bool operator==(const TranscriptionHistoryItem&, const TranscriptionHistoryItem&) = default;
};

// The document on disk.
struct HistoryFile {
  uint32_t version = 1;
  std::vector<TranscriptionHistoryItem> items;
};

// Reads a history document: objects or their array forms, members in any order, unknown members
// ignored; a repeated key, a missing required member or a wrong JSON type rejects it whole.
std::expected<HistoryFile, std::string> parse_history_file(std::string_view text);
// Writes version 1 with the items in the given order, pretty-printed, absent optionals left out.
std::string format_history_file(const std::vector<TranscriptionHistoryItem>& items);

// Stable sort by creation time in whole milliseconds (unparsable times first), then by id bytes.
void sort_into_history_order(std::vector<TranscriptionHistoryItem>& items);

// No lock of its own: callers reach it through one mutex and hold it for each whole call.
class HistoryStore {
 public:
  HistoryStore() = default;

  // Never fails: a missing file gives an empty store silently, an unreadable or invalid one an
  // empty store and a log line. Such a file is left where it is until the first save, which
  // moves it aside to "<file>.unreadable-<time>" (it may hold history worth recovering) instead
  // of overwriting it.
  static HistoryStore load(std::filesystem::path path, const diagnostics::DiagnosticsLogger& logger);
  // A store that reads its file (as `load` does) only when first used, or when `ensure_loaded`
  // is called: the program's start need not wait for a long history.
  static HistoryStore deferred(std::filesystem::path path, diagnostics::DiagnosticsLogger logger);
  // Reads the file now when that is still to be done.
  void ensure_loaded();
  bool loaded() const { return !pending_load_; }

  // Replaces the file with the items in memory: temp file beside it (0600), fsync, rename.
  std::expected<void, std::string> save(const diagnostics::DiagnosticsLogger& logger);

  // Every change below is written before it is made in memory: when the write fails, the store
  // keeps what the file holds, logs "history: save failed: {}" and returns the error.

  // Adds the item, prunes and caps.
  std::expected<void, std::string> append(TranscriptionHistoryItem item, std::optional<uint32_t> retention_days,
                                          const diagnostics::DiagnosticsLogger& logger);
  // Prunes and caps (writing when that removed something), then copies of all items, oldest first.
  std::vector<TranscriptionHistoryItem> list(std::optional<uint32_t> retention_days,
                                             const diagnostics::DiagnosticsLogger& logger);
  // The same list as the UI's JSON array, made without copying the items first.
  base::Json list_json(std::optional<uint32_t> retention_days, const diagnostics::DiagnosticsLogger& logger);
  // The same list as {"items": [...]}, compact prepared JSON text (base::prepared_json) put
  // together from each item's text kept beside it (made once per item, not once per request).
  base::Json list_reply(std::optional<uint32_t> retention_days, const diagnostics::DiagnosticsLogger& logger);
  // What listing does to the store, without the list.
  void prune_cap_and_sort(std::optional<uint32_t> retention_days, const diagnostics::DiagnosticsLogger& logger);
  // Empties the history and removes the kept copies of unreadable files; a file that could not be
  // read at load is replaced rather than kept aside (it is history too). A copy that cannot be
  // removed fails the call after the history itself was cleared.
  std::expected<void, std::string> clear(const diagnostics::DiagnosticsLogger& logger);
  // Removes every item with this id; false when none had it (nothing is written then).
  std::expected<bool, std::string> delete_item(std::string_view id, const diagnostics::DiagnosticsLogger& logger);

  // Removes items created strictly before now minus the period; none or 0 days keeps all, and so
  // does an unparsable time. Does not write the file.
  bool prune(std::optional<uint32_t> retention_days);
  bool prune(std::optional<uint32_t> retention_days, base::SystemTime now);
  // Keeps the newest kHistoryHardCap items. Does not write the file.
  bool enforce_hard_cap(const diagnostics::DiagnosticsLogger& logger);

  const std::filesystem::path& path() const { return path_; }
  const std::vector<TranscriptionHistoryItem>& items() {
    ensure_loaded();
    return items_;
  }

 private:
  std::filesystem::path path_;
  std::vector<TranscriptionHistoryItem> items_;
  // items_[i].to_json_text(), in the same order: every change to items_ changes this with it.
  std::vector<std::string> texts_;
  // Set by `deferred` until the file is read, with the log the read reports to.
  std::optional<diagnostics::DiagnosticsLogger> pending_load_;
  // What a write does with a file that could not be used at load: keeps it aside, or (clearing,
  // which removes the history the user has) replaces it with the rest.
  enum class UnreadableFile { keep_aside, replace };
  // Writes the items at these indices, in this order, as the file; the items are left as they are.
  std::expected<void, std::string> write_file(const std::vector<size_t>& order,
                                              const diagnostics::DiagnosticsLogger& logger,
                                              UnreadableFile unreadable = UnreadableFile::keep_aside);
  // Indices of the items a prune would keep, in their order.
  std::vector<size_t> survivors(std::optional<uint32_t> retention_days, base::SystemTime now) const;
  // Drops the oldest indices beyond the cap (sorting them into history order first); how many.
  size_t cap(std::vector<size_t>& order) const;
  // Keeps the items at these indices, in this order.
  void keep_only(const std::vector<size_t>& order);
  // Replaces the items (and their texts) with these.
  void set_items(std::vector<TranscriptionHistoryItem> items);
  static void log_cap(size_t dropped, const diagnostics::DiagnosticsLogger& logger);

  // The file at path_ could not be used at load; the next save keeps it aside first (as the one
  // kept copy: older ones are removed then).
  bool keep_unreadable_file_ = false;
};

using SharedHistoryStore = std::shared_ptr<base::Guarded<HistoryStore>>;

}  // namespace orvix::core::history
