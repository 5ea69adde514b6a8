#include "core/dictionary_draft.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/unicode.h"

namespace orvix::core::dictionary_draft {

namespace {

using base::Json;
template <typename T>
using Read = std::expected<T, std::string>;

constexpr int kFileVersion = 2;
constexpr int kFirstFileVersion = 1;
constexpr const char* kInvalidEntries = "Invalid entries";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Read<std::string> text_field(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  if (value == nullptr || !value->is_string()) return fail(kInvalidEntries);
  return value->get<std::string>();
}

Read<std::string> id_field(const Json& object) {
  auto id = text_field(object, "id");
  if (!id || id->empty() || id->size() > kMaxIdBytes) return fail("Invalid entry id");
  return id;
}

bool fits(const std::string& from, const std::string& to) {
  return from.size() <= kMaxTextBytes && to.size() <= kMaxTextBytes;
}

constexpr const char* kTooLarge = "A dictionary draft holds at most 500 rows, each text at most 1024 bytes.";

// A list of rows {id, from, to}, each id once; within the draft's bounds when `bounded`.
Read<Rows> read_rows(const Json& object, std::string_view key, bool bounded) {
  const Json* value = find(object, key);
  if (value == nullptr) return fail(fmt::format("Missing {}", key));
  if (!value->is_array()) return fail(kInvalidEntries);
  if (value->size() > kMaxRows) return fail(kTooLarge);
  Rows rows;
  rows.reserve(value->size());
  for (const Json& item : *value) {
    if (!item.is_object()) return fail(kInvalidEntries);
    auto id = id_field(item);
    if (!id) return fail(std::move(id.error()));
    auto from = text_field(item, "from");
    if (!from) return fail(std::move(from.error()));
    auto to = text_field(item, "to");
    if (!to) return fail(std::move(to.error()));
    if (bounded && !fits(*from, *to)) return fail(kTooLarge);
    if (std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.id == *id; })) {
      return fail("Repeated entry id");
    }
    rows.push_back({std::move(*id), std::move(*from), std::move(*to)});
  }
  return rows;
}

Read<std::string> source_field(const Json& params) {
  const Json* value = find(params, "source");
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string() || value->get_ref<const std::string&>().size() > kMaxIdBytes) return fail("Invalid source");
  return value->get<std::string>();
}

Read<std::optional<uint64_t>> revision_field(const Json& params) {
  const Json* value = find(params, "revision");
  if (value == nullptr || value->is_null()) return std::optional<uint64_t>();
  if (!value->is_number_integer() || value->get<int64_t>() < 0) return fail("Invalid revision");
  return std::optional<uint64_t>(value->get<uint64_t>());
}

Json row_json(const Row& row) { return Json{{"from", row.from}, {"id", row.id}, {"to", row.to}}; }

Json rows_json(const Rows& rows) {
  Json out = Json::array();
  for (const Row& row : rows) out.push_back(row_json(row));
  return out;
}

Json change_json(const Change& change) {
  if (change.removed) return Json{{"id", change.id}, {"removed", true}};
  return Json{{"from", change.from}, {"id", change.id}, {"to", change.to}};
}

void forget_id(std::vector<std::string>& ids, const std::string& id) { std::erase(ids, id); }
void remember_id(std::vector<std::string>& ids, const std::string& id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// Rows of a first-version file, which knew no ids.
Read<Rows> rows_without_ids(const Json& document) {
  const Json* value = find(document, "entries");
  if (value == nullptr || !value->is_array() || value->size() > kMaxRows) return fail(kInvalidEntries);
  Rows rows;
  for (const Json& item : *value) {
    auto from = text_field(item, "from");
    auto to = text_field(item, "to");
    if (!from || !to) return fail(kInvalidEntries);
    rows.push_back({fmt::format("kept-{}", rows.size() + 1), std::move(*from), std::move(*to)});
  }
  return rows;
}

std::vector<std::weak_ptr<DictionaryDraftStore>>& live_stores() {
  static std::vector<std::weak_ptr<DictionaryDraftStore>> stores;
  return stores;
}
std::mutex& live_stores_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::expected<ChangeRequest, std::string> parse_change_request(const Json& params) {
  const Json* list = find(params, "changes");
  if (list == nullptr) return fail("Missing changes");
  if (!list->is_array()) return fail("Invalid changes");
  if (list->size() > kMaxChanges) return fail("Too many changes");
  ChangeRequest request;
  request.changes.reserve(list->size());
  for (const Json& item : *list) {
    if (!item.is_object()) return fail("Invalid changes");
    auto id = id_field(item);
    if (!id) return fail(std::move(id.error()));
    Change change;
    change.id = std::move(*id);
    const Json* removed = find(item, "removed");
    if (removed != nullptr && removed->is_boolean() && removed->get<bool>()) {
      change.removed = true;
    } else {
      auto from = text_field(item, "from");
      if (!from) return fail(std::move(from.error()));
      auto to = text_field(item, "to");
      if (!to) return fail(std::move(to.error()));
      change.from = std::move(*from);
      change.to = std::move(*to);
    }
    request.changes.push_back(std::move(change));
  }
  if (find(params, "base") != nullptr && !find(params, "base")->is_null()) {
    auto base = read_rows(params, "base", true);
    if (!base) return fail(std::move(base.error()));
    request.base = std::move(*base);
  }
  auto source = source_field(params);
  if (!source) return fail(std::move(source.error()));
  request.source = std::move(*source);
  return request;
}

std::expected<ReplaceRequest, std::string> parse_replace_request(const Json& params) {
  ReplaceRequest request;
  auto rows = read_rows(params, "entries", true);
  if (!rows) return fail(std::move(rows.error()));
  auto base = read_rows(params, "base", true);
  if (!base) return fail(std::move(base.error()));
  auto revision = revision_field(params);
  if (!revision) return fail(std::move(revision.error()));
  auto source = source_field(params);
  if (!source) return fail(std::move(source.error()));
  const Json* saved_changed = find(params, "savedChanged");
  request.rows = std::move(*rows);
  request.base = std::move(*base);
  request.revision = *revision;
  request.saved_changed = saved_changed != nullptr && saved_changed->is_boolean() && saved_changed->get<bool>();
  request.source = std::move(*source);
  return request;
}

std::expected<ClearRequest, std::string> parse_clear_request(const Json& params) {
  ClearRequest request;
  auto revision = revision_field(params);
  if (!revision) return fail(std::move(revision.error()));
  auto source = source_field(params);
  if (!source) return fail(std::move(source.error()));
  const Json* reason = find(params, "reason");
  request.revision = *revision;
  request.source = std::move(*source);
  request.reason = reason != nullptr && reason->is_string() && reason->get_ref<const std::string&>() == "unchanged"
                       ? "unchanged"
                       : "reverted";
  return request;
}

std::string format_draft_file(const Draft& draft) {
  // The file holds what a page is told, with its version.
  Json file = draft_payload(draft);
  file["version"] = kFileVersion;
  return base::to_compact_json(file) + "\n";
}

std::expected<Draft, std::string> parse_draft_file(std::string_view text) {
  auto document = base::parse_json_strict(text);
  if (!document) return std::unexpected(std::move(document.error()));
  const Json* version = find(*document, "version");
  if (version != nullptr && *version == kFirstFileVersion) {
    auto rows = rows_without_ids(*document);
    if (!rows) return fail(std::move(rows.error()));
    Draft draft;
    draft.base_known = false;
    draft.rows = std::move(*rows);
    return draft;
  }
  if (version == nullptr || *version != kFileVersion) return fail("unknown version");
  Draft draft;
  auto rows = read_rows(*document, "entries", true);
  if (!rows) return fail(std::move(rows.error()));
  const Json* base_value = find(*document, "base");
  draft.base_known = base_value == nullptr || !base_value->is_null();
  auto base = draft.base_known ? read_rows(*document, "base", true) : Read<Rows>(Rows{});
  if (!base) return fail(std::move(base.error()));
  auto revision = revision_field(*document);
  if (!revision) return fail(std::move(revision.error()));
  const Json* not_kept = find(*document, "notKept");
  if (not_kept == nullptr || !not_kept->is_array() || not_kept->size() > kMaxChanges) return fail("Invalid notKept");
  for (const Json& id : *not_kept) {
    if (!id.is_string() || id.get_ref<const std::string&>().size() > kMaxIdBytes) return fail("Invalid notKept");
    draft.not_kept.push_back(id.get<std::string>());
  }
  const Json* saved_changed = find(*document, "savedChanged");
  draft.rows = std::move(*rows);
  draft.base = std::move(*base);
  draft.revision = revision->value_or(0);
  draft.saved_changed = saved_changed != nullptr && saved_changed->is_boolean() && saved_changed->get<bool>();
  return draft;
}

std::shared_ptr<DictionaryDraftStore> DictionaryDraftStore::load(std::filesystem::path path,
                                                                 const diagnostics::DiagnosticsLogger& logger) {
  std::shared_ptr<DictionaryDraftStore> store(new DictionaryDraftStore(std::move(path)));
  {
    std::lock_guard lock(live_stores_mutex());
    std::erase_if(live_stores(), [](const auto& weak) { return weak.expired(); });
    live_stores().push_back(store);
  }
  store->writer_ = std::jthread([raw = store.get()](std::stop_token stop) { raw->write_loop(std::move(stop)); });
  base::remove_stale_temporaries(store->path_);
  auto text = base::read_regular_file(store->path_, kMaxFileBytes);
  if (!text) {
    if (text.error().kind != base::ReadFailure::Kind::kMissing) {
      logger.log(
          fmt::format("dictionary draft: could not read the kept draft, left as it is: {}", text.error().text()));
    }
    return store;
  }
  auto draft = parse_draft_file(*text);
  if (!draft) {
    logger.log(fmt::format("dictionary draft: the kept file holds no draft ({}); ignored", draft.error()));
    return store;
  }
  logger.log(fmt::format("dictionary draft: kept from an earlier run ({} {})", draft->rows.size(),
                         draft->rows.size() == 1 ? "row" : "rows"));
  store->revision_ = draft->revision;
  store->draft_ = std::move(*draft);
  return store;
}

DictionaryDraftStore::~DictionaryDraftStore() {
  writer_.request_stop();
  if (writer_.joinable()) writer_.join();
  write_pending();
}

void DictionaryDraftStore::set_listener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::optional<Draft> DictionaryDraftStore::get() const {
  std::lock_guard lock(mutex_);
  return draft_;
}

Applied DictionaryDraftStore::changed_locked(std::unique_lock<std::mutex>&) {
  ++revision_;
  if (draft_) draft_->revision = revision_;
  ++generation_;
  wake_.notify_all();
  return Applied{revision_, draft_ ? draft_->not_kept : std::vector<std::string>{}, write_error_};
}

void DictionaryDraftStore::tell(Json event) {
  Listener listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener) listener(std::move(event));
}

std::expected<Applied, std::string> DictionaryDraftStore::change(const ChangeRequest& request) {
  Json accepted = Json::array();
  bool began = false;
  Applied applied;
  {
    std::unique_lock lock(mutex_);
    if (!draft_) {
      if (!request.base) return fail(kNoDraft);
      draft_.emplace();
      draft_->base = *request.base;
      draft_->rows = *request.base;
      began = true;
    } else if (request.base && (!draft_->base_known || *request.base != draft_->base)) {
      return fail(kOtherBase);
    }
    Rows& rows = draft_->rows;
    for (const Change& change : request.changes) {
      const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == change.id; });
      if (change.removed) {
        if (row != rows.end()) rows.erase(row);
      } else if (!fits(change.from, change.to) || (row == rows.end() && rows.size() >= kMaxRows)) {
        remember_id(draft_->not_kept, change.id);
        continue;
      } else if (row != rows.end()) {
        row->from = change.from;
        row->to = change.to;
      } else {
        rows.push_back({change.id, change.from, change.to});
      }
      forget_id(draft_->not_kept, change.id);
      accepted.push_back(change_json(change));
    }
    applied = changed_locked(lock);
  }
  Json event{{"revision", applied.revision}, {"source", request.source}, {"changes", std::move(accepted)}};
  if (began) event["began"] = true;
  tell(std::move(event));
  return applied;
}

std::expected<Applied, std::string> DictionaryDraftStore::replace(const ReplaceRequest& request) {
  Applied applied;
  {
    std::unique_lock lock(mutex_);
    const std::optional<uint64_t> kept = draft_ ? std::optional<uint64_t>(draft_->revision) : std::nullopt;
    if (request.revision != kept) return fail(kChangedMeanwhile);
    std::vector<std::string> not_kept = draft_ ? std::move(draft_->not_kept) : std::vector<std::string>{};
    draft_ = Draft{.base = request.base, .rows = request.rows, .not_kept = std::move(not_kept),
                   .saved_changed = request.saved_changed || (kept && draft_->saved_changed)};
    applied = changed_locked(lock);
  }
  tell(Json{{"revision", applied.revision}, {"source", request.source}, {"replaced", true}});
  return applied;
}

std::expected<Applied, std::string> DictionaryDraftStore::clear(const ClearRequest& request) {
  Applied applied;
  {
    std::unique_lock lock(mutex_);
    if (!draft_) return Applied{revision_, {}, write_error_};
    if (request.revision && *request.revision != draft_->revision) return fail(kChangedMeanwhile);
    draft_.reset();
    applied = changed_locked(lock);
  }
  tell(Json{{"revision", applied.revision}, {"source", request.source}, {"cleared", request.reason}});
  return applied;
}

void DictionaryDraftStore::saved(const std::vector<settings::DictionaryEntry>& entries) {
  uint64_t revision = 0;
  {
    std::unique_lock lock(mutex_);
    if (!draft_ || draft_->rows.size() != entries.size()) return;
    for (size_t i = 0; i < entries.size(); ++i) {
      const Row& row = draft_->rows[i];
      if (base::trim(row.from) != entries[i].from || base::trim(row.to) != entries[i].to) return;
    }
    draft_.reset();
    revision = changed_locked(lock).revision;
  }
  tell(Json{{"revision", revision}, {"source", nullptr}, {"cleared", "saved"}});
}

void DictionaryDraftStore::write_loop(std::stop_token stop) {
  auto last_write = std::chrono::steady_clock::time_point{};
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return generation_ != written_generation_; })) return;
      // The first change after a pause goes at once; during fast typing, one write per interval
      // takes every key that came meanwhile.
      const auto due = last_write + kWriteInterval;
      if (!wake_.wait_until(lock, stop, due, [] { return false; }) && stop.stop_requested()) return;
    }
    write_pending();
    last_write = std::chrono::steady_clock::now();
  }
}

void DictionaryDraftStore::write_pending() {
  std::lock_guard write_lock(write_mutex_);
  std::optional<Draft> draft;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (generation_ == written_generation_) return;
    draft = draft_;
    generation = generation_;
  }
  std::expected<void, std::string> done;
  if (draft) {
    done = base::create_private_dirs(path_.parent_path());
    // The rename alone makes the file whole for any later start, so the flush to the disk is left
    // to the system (only a power cut could lose the last rows).
    if (done) done = base::write_file_atomic(path_, format_draft_file(*draft), 0600, base::FlushToDisk::kNo);
  } else {
    std::error_code error;
    std::filesystem::remove(path_, error);
    if (error) done = std::unexpected(error.message());
  }
  std::lock_guard lock(mutex_);
  written_generation_ = std::max(written_generation_, generation);
  if (done) write_error_.reset();
  else write_error_ = done.error();
}

void DictionaryDraftStore::flush() { write_pending(); }

void flush_all() {
  std::vector<std::shared_ptr<DictionaryDraftStore>> stores;
  {
    std::lock_guard lock(live_stores_mutex());
    for (const auto& weak : live_stores()) {
      if (auto store = weak.lock()) stores.push_back(std::move(store));
    }
  }
  for (const auto& store : stores) store->flush();
}

Json draft_payload(const std::optional<Draft>& draft) {
  if (!draft) return Json{{"entries", nullptr}};
  return Json{{"base", draft->base_known ? rows_json(draft->base) : Json(nullptr)},
              {"entries", rows_json(draft->rows)},
              {"notKept", draft->not_kept},
              {"revision", draft->revision},
              {"savedChanged", draft->saved_changed}};
}

Json applied_payload(const Applied& applied) {
  Json out{{"notKept", applied.not_kept}, {"revision", applied.revision}};
  if (applied.write_error) out["writeError"] = *applied.write_error;
  return out;
}

}  // namespace orvix::core::dictionary_draft
