#include "core/history.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <compare>
#include <limits>
#include <numeric>
#include <span>

#include "base/files.h"
#include "base/json_reader.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace orvix::core::history {

namespace fs = std::filesystem;
using base::Json;
using diagnostics::DiagnosticsLogger;

namespace {

constexpr const char* kReadParseFailed = "history: failed to read/parse file; starting empty";
// 10000 items, each a transcript of a recording of up to 15 minutes (some 20 KiB at most), stay
// below this; past it the file is none the app wrote.
constexpr size_t kMaxFileBytes = size_t{256} << 20;

// ---- reading ---------------------------------------------------------------------------------

using Fail = std::unexpected<std::string>;
using base::JsonReader;

// Reads one of the three records, given as an object or as the array of its field values in
// table order (exactly `fields` of them, an absent optional value as null). `field` reads the
// value of the field with the given index and returns false on an error; members the record
// does not know are skipped; `seen` says which fields were present.
template <typename Field>
bool read_record(JsonReader& in, std::span<const std::string_view> names, const char* what, std::string& key,
                 std::vector<bool>& seen, Field&& field) {
  seen.assign(names.size(), false);
  switch (in.peek()) {
    case JsonReader::Kind::object:
      if (!in.begin_object()) return false;
      while (in.next_member(key)) {
        const auto known = std::find(names.begin(), names.end(), key);
        if (known == names.end()) {
          if (!in.skip_value()) return false;
          continue;
        }
        const size_t index = static_cast<size_t>(known - names.begin());
        seen[index] = true;
        if (!field(index)) return false;
      }
      return !in.failed();
    case JsonReader::Kind::array: {
      if (!in.begin_array()) return false;
      size_t count = 0;
      while (in.next_element()) {
        if (count == names.size()) return in.fail(fmt::format("{} array has more than {} values", what, names.size()));
        seen[count] = true;
        if (!field(count++)) return false;
      }
      if (in.failed()) return false;
      if (count != names.size()) {
        return in.fail(fmt::format("{} array has {} values, expected {}", what, count, names.size()));
      }
      return true;
    }
    default:
      return in.failed() ? false : in.fail(fmt::format("{} is not an object", what));
  }
}

bool read_text(JsonReader& in, std::string_view key, std::string& out) {
  if (in.peek() != JsonReader::Kind::string) return in.failed() ? false : in.fail(fmt::format("`{}` is not a string", key));
  return in.read_string(out);
}

bool read_optional_text(JsonReader& in, std::string_view key, std::optional<std::string>& out) {
  if (in.peek() == JsonReader::Kind::null) {
    out.reset();
    return in.read_null();
  }
  out.emplace();
  return read_text(in, key, *out);
}

bool read_integer(JsonReader& in, std::string_view key, int64_t min, int64_t max, int64_t& out) {
  if (in.peek() != JsonReader::Kind::number) {
    return in.failed() ? false : in.fail(fmt::format("`{}` is not an integer", key));
  }
  JsonReader::Number number;
  if (!in.read_number(number)) return false;
  switch (number.kind) {
    case JsonReader::Number::Kind::unsigned_integer:
      if (number.unsigned_integer > static_cast<uint64_t>(max)) return in.fail(fmt::format("`{}` is out of range", key));
      out = static_cast<int64_t>(number.unsigned_integer);
      return true;
    case JsonReader::Number::Kind::integer:
      if (number.integer < min || number.integer > max) return in.fail(fmt::format("`{}` is out of range", key));
      out = number.integer;
      return true;
    case JsonReader::Number::Kind::floating:
      break;
  }
  return in.fail(fmt::format("`{}` is not an integer", key));
}

bool has_required(JsonReader& in, const std::vector<bool>& seen, std::span<const std::string_view> names,
                  std::initializer_list<size_t> required) {
  for (size_t index : required) {
    if (!seen[index]) return in.fail(fmt::format("missing field `{}`", names[index]));
  }
  return true;
}

constexpr std::string_view kTargetFields[] = {"pid", "bundleId", "name"};
constexpr std::string_view kItemFields[] = {"id", "createdAt", "engineKind", "insertedText", "target", "insertOk", "error"};
constexpr std::string_view kDocumentFields[] = {"version", "items"};

struct Scratch {
  std::string key;
  std::vector<bool> item_seen;
  std::vector<bool> target_seen;
};

bool read_target(JsonReader& in, Scratch& scratch, TranscriptionTarget& target) {
  const bool read = read_record(in, kTargetFields, "target", scratch.key, scratch.target_seen, [&](size_t index) {
    switch (index) {
      case 0: {
        int64_t pid = 0;
        if (!read_integer(in, "pid", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), pid)) {
          return false;
        }
        target.pid = static_cast<int32_t>(pid);
        return true;
      }
      case 1: return read_optional_text(in, "bundleId", target.bundle_id);
      default: return read_optional_text(in, "name", target.name);
    }
  });
  return read && has_required(in, scratch.target_seen, kTargetFields, {0});
}

bool read_item(JsonReader& in, Scratch& scratch, TranscriptionHistoryItem& item) {
  const bool read = read_record(in, kItemFields, "item", scratch.key, scratch.item_seen, [&](size_t index) {
    switch (index) {
      case 0: return read_text(in, "id", item.id);
      case 1: return read_text(in, "createdAt", item.created_at);
      case 2: return read_text(in, "engineKind", item.engine_kind);
      case 3: return read_text(in, "insertedText", item.inserted_text);
      case 4:
        if (in.peek() == JsonReader::Kind::null) {
          item.target.reset();
          return in.read_null();
        }
        return read_target(in, scratch, item.target.emplace());
      case 5:
        if (in.peek() != JsonReader::Kind::boolean) return in.failed() ? false : in.fail("`insertOk` is not a boolean");
        return in.read_bool(item.insert_ok);
      default: return read_optional_text(in, "error", item.error);
    }
  });
  return read && has_required(in, scratch.item_seen, kItemFields, {0, 1, 2, 3, 5});
}

// ---- time order ------------------------------------------------------------------------------

using Instant = base::UnixInstant;

std::optional<Instant> parse_instant(std::string_view text) { return base::parse_rfc3339_instant(text); }

std::optional<int64_t> created_millis(const TranscriptionHistoryItem& item) {
  const auto instant = parse_instant(item.created_at);
  if (!instant) return std::nullopt;
  return instant->seconds * 1000 + instant->nanos / 1'000'000;
}

Instant instant_of(base::SystemTime time) { return base::to_unix_instant(time); }

// ---- writing ---------------------------------------------------------------------------------

void append_item(std::string& out, const TranscriptionHistoryItem& item) {
  const auto text_member = [&](std::string_view indent, std::string_view key, std::string_view value) {
    out += indent;
    out += key;
    base::append_json_quoted(out, value);
  };
  out += "    {\n";
  text_member("      ", "\"id\": ", item.id);
  text_member(",\n      ", "\"createdAt\": ", item.created_at);
  text_member(",\n      ", "\"engineKind\": ", item.engine_kind);
  text_member(",\n      ", "\"insertedText\": ", item.inserted_text);
  if (item.target) {
    out += ",\n      \"target\": {\n        \"pid\": ";
    out += std::to_string(item.target->pid);
    if (item.target->bundle_id) text_member(",\n        ", "\"bundleId\": ", *item.target->bundle_id);
    if (item.target->name) text_member(",\n        ", "\"name\": ", *item.target->name);
    out += "\n      }";
  }
  out += item.insert_ok ? ",\n      \"insertOk\": true" : ",\n      \"insertOk\": false";
  if (item.error) text_member(",\n      ", "\"error\": ", *item.error);
  out += "\n    }";
}

// The document for the items in the order given, in the file's pretty form.
template <typename Items, typename Get>
std::string format_items(const Items& items, Get&& get) {
  if (items.empty()) return "{\n  \"version\": 1,\n  \"items\": []\n}";
  size_t size = 64;
  for (const auto& entry : items) {
    const TranscriptionHistoryItem& item = get(entry);
    size += 256 + item.id.size() + item.created_at.size() + item.engine_kind.size() + item.inserted_text.size() +
            (item.error ? item.error->size() : 0);
  }
  std::string out;
  out.reserve(size);
  out += "{\n  \"version\": 1,\n  \"items\": [\n";
  bool first = true;
  for (const auto& entry : items) {
    if (!first) out += ",\n";
    first = false;
    append_item(out, get(entry));
  }
  out += "\n  ]\n}";
  return out;
}

std::expected<void, std::string> write_temp_file(const fs::path& temp, std::string_view bytes) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(base::errno_text(errno));
  ::fchmod(fd, 0600);  // an older temp file may have been left with other bits
  if (!base::write_all_fd(fd, bytes) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(base::errno_text(error));
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return Fail(base::errno_text(error));
  }
  return {};
}

constexpr std::string_view kKeptInfix = ".unreadable-";

// Moves the file that could not be loaded to a name of its own beside it, never over another
// file, and gives that name; none when the file has gone meanwhile and needs no keeping.
std::expected<std::optional<fs::path>, std::string> keep_aside(const fs::path& path, const DiagnosticsLogger& logger) {
  std::string stamp = base::now_rfc3339_millis();
  std::erase(stamp, ':');
  const std::string base_name = path.string() + std::string(kKeptInfix) + stamp;
  const auto kept = [&](const std::string& aside) -> std::optional<fs::path> {
    logger.log(fmt::format("history: kept the unreadable file as {}", aside));
    return fs::path(aside);
  };
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string aside = attempt == 1 ? base_name : fmt::format("{}-{}", base_name, attempt);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return kept(aside);
    const int error = errno;
    if (error == ENOENT) return std::optional<fs::path>();
    if (error == EEXIST) continue;
    if (error == EINVAL || error == ENOSYS) {
      // A file system without no-replace renames: check first, then rename.
      struct stat info {};
      if (::lstat(aside.c_str(), &info) == 0) continue;
      if (::rename(path.c_str(), aside.c_str()) == 0) return kept(aside);
      if (errno == ENOENT) return std::optional<fs::path>();
      return Fail(base::errno_text(errno));
    }
    return Fail(base::errno_text(error));
  }
  return Fail("no free name to keep the unreadable file under");
}

// Removes the kept copies of the history file but `keep`; each failure is logged, the first one
// returned. Only names that the keeping gives are touched, and nothing is removed recursively.
std::expected<void, std::string> remove_kept_copies(const fs::path& path, const std::optional<fs::path>& keep,
                                                    const DiagnosticsLogger& logger) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string prefix = path.filename().string() + std::string(kKeptInfix);
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return {};
    return Fail(base::os_error_text(error.value()));
  }
  std::optional<std::string> first_failure;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || (keep && entry.path() == *keep)) continue;
    if (::unlink(entry.path().c_str()) == 0 || errno == ENOENT) continue;
    const std::string why = fmt::format("{}: {}", entry.path().string(), base::errno_text(errno));
    logger.log(fmt::format("history: could not remove the kept file {}", why));
    if (!first_failure) first_failure = why;
  }
  if (first_failure) return Fail(*first_failure);
  return {};
}

}  // namespace

// ---- items -----------------------------------------------------------------------------------

TranscriptionHistoryItem TranscriptionHistoryItem::create(std::string engine_kind, std::string inserted_text,
                                                          std::optional<TranscriptionTarget> target,
                                                          bool insert_ok, std::optional<std::string> error) {
  TranscriptionHistoryItem item;
  item.id = base::uuid_v4();
  item.created_at = base::now_rfc3339_millis();
  item.engine_kind = std::move(engine_kind);
  item.inserted_text = std::move(inserted_text);
  item.target = std::move(target);
  item.insert_ok = insert_ok;
  item.error = std::move(error);
  return item;
}

Json TranscriptionHistoryItem::to_json_value() const {
  // Members go in in ascending key order, each at the end of the map: no key comparisons. The
  // history list builds ten thousand of these per request.
  const auto add = [](Json& object, const char* key, Json value) {
    auto& members = object.get_ref<Json::object_t&>();
    members.emplace_hint(members.end(), key, std::move(value));
  };
  Json out = Json::object();
  add(out, "createdAt", created_at);
  add(out, "engineKind", engine_kind);
  if (error) add(out, "error", *error);
  add(out, "id", id);
  add(out, "insertOk", insert_ok);
  add(out, "insertedText", inserted_text);
  if (target) {
    Json t = Json::object();
    if (target->bundle_id) add(t, "bundleId", *target->bundle_id);
    if (target->name) add(t, "name", *target->name);
    add(t, "pid", target->pid);
    add(out, "target", std::move(t));
  }
  return out;
}

std::string TranscriptionHistoryItem::to_json_text() const {
  // The members of to_json_value(), in the same order, with the same string and number forms.
  std::string out;
  out.reserve(112 + id.size() + created_at.size() + engine_kind.size() + inserted_text.size() +
              (error ? error->size() : 0));
  const auto member = [&](std::string_view key, std::string_view value) {
    out += key;
    base::append_json_quoted(out, value);
  };
  member("{\"createdAt\":", created_at);
  member(",\"engineKind\":", engine_kind);
  if (error) member(",\"error\":", *error);
  member(",\"id\":", id);
  out += insert_ok ? ",\"insertOk\":true" : ",\"insertOk\":false";
  member(",\"insertedText\":", inserted_text);
  if (target) {
    out += ",\"target\":{";
    bool first = true;
    const auto target_member = [&](std::string_view key, std::string_view value) {
      if (!first) out.push_back(',');
      first = false;
      member(key, value);
    };
    if (target->bundle_id) target_member("\"bundleId\":", *target->bundle_id);
    if (target->name) target_member("\"name\":", *target->name);
    if (!first) out.push_back(',');
    out += "\"pid\":";
    out += std::to_string(target->pid);
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

std::expected<HistoryFile, std::string> parse_history_file(std::string_view text) {
  JsonReader in(text);
  HistoryFile file;
  Scratch scratch;
  std::string key;
  std::vector<bool> seen;
  const bool read = read_record(in, kDocumentFields, "document", key, seen, [&](size_t index) {
    if (index == 0) {
      int64_t version = 0;
      if (!read_integer(in, "version", 0, std::numeric_limits<uint32_t>::max(), version)) return false;
      file.version = static_cast<uint32_t>(version);
      return true;
    }
    if (in.peek() != JsonReader::Kind::array) return in.failed() ? false : in.fail("`items` is not an array");
    if (!in.begin_array()) return false;
    file.items.clear();
    while (in.next_element()) {
      if (!read_item(in, scratch, file.items.emplace_back())) return false;
    }
    return !in.failed();
  });
  if (!read || !has_required(in, seen, kDocumentFields, {0, 1}) || !in.finish()) return Fail(in.error());
  return file;
}

std::string format_history_file(const std::vector<TranscriptionHistoryItem>& items) {
  return format_items(items, [](const TranscriptionHistoryItem& item) -> const TranscriptionHistoryItem& { return item; });
}

namespace {

// `order` (indices into `items`) sorted into history order.
void sort_indices_into_history_order(const std::vector<TranscriptionHistoryItem>& items, std::vector<size_t>& order) {
  // Parse each time once, not once per comparison.
  std::vector<std::optional<int64_t>> keys(items.size());
  for (size_t index : order) keys[index] = created_millis(items[index]);
  const auto before = [&](size_t a, size_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];  // no time sorts before any time
    return items[a].id < items[b].id;                  // bytewise, a prefix first
  };
  if (std::is_sorted(order.begin(), order.end(), before)) return;
  std::stable_sort(order.begin(), order.end(), before);
}

std::vector<size_t> all_indices(size_t count) {
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  return order;
}

}  // namespace

void sort_into_history_order(std::vector<TranscriptionHistoryItem>& items) {
  std::vector<size_t> order = all_indices(items.size());
  sort_indices_into_history_order(items, order);
  bool moved = false;
  for (size_t i = 0; i < order.size() && !moved; ++i) moved = order[i] != i;
  if (!moved) return;
  std::vector<TranscriptionHistoryItem> sorted;
  sorted.reserve(items.size());
  for (size_t index : order) sorted.push_back(std::move(items[index]));
  items = std::move(sorted);
}

// ---- store -----------------------------------------------------------------------------------

HistoryStore HistoryStore::load(fs::path path, const DiagnosticsLogger& logger) {
  HistoryStore store;
  store.path_ = std::move(path);
  store.pending_load_ = logger;
  store.ensure_loaded();
  return store;
}

HistoryStore HistoryStore::deferred(fs::path path, DiagnosticsLogger logger) {
  HistoryStore store;
  store.path_ = std::move(path);
  store.pending_load_ = std::move(logger);
  return store;
}

void HistoryStore::ensure_loaded() {
  if (!pending_load_) return;
  const DiagnosticsLogger logger = std::move(*pending_load_);
  pending_load_.reset();
  auto text = base::read_regular_file(path_, kMaxFileBytes);
  if (!text) {
    const base::ReadFailure& failure = text.error();
    if (failure.kind == base::ReadFailure::Kind::kMissing) return;
    // What could block or never end is told as what it is; a folder or a file that cannot be
    // opened is a file that could not be read.
    const bool named = failure.kind == base::ReadFailure::Kind::kTooLarge ||
                       (failure.kind == base::ReadFailure::Kind::kNotRegular && !S_ISDIR(failure.type));
    logger.log(named ? fmt::format("history: left {} unread ({}); starting empty", path_.string(), failure.text())
                     : std::string(kReadParseFailed));
    // Whatever stands there but a folder (a named pipe, a link to a device too) is kept aside at
    // the first save, as an unreadable file is.
    keep_unreadable_file_ = failure.left_a_file();
    return;
  }
  // Not UTF-8 is refused by the parser as well.
  auto file = parse_history_file(*text);
  if (!file) {
    logger.log(kReadParseFailed);
    keep_unreadable_file_ = true;
    return;
  }
  if (file->version != 1) {
    logger.log("history: unknown version; starting empty");
    keep_unreadable_file_ = true;
    return;
  }
  sort_into_history_order(file->items);
  set_items(std::move(file->items));
}

void HistoryStore::set_items(std::vector<TranscriptionHistoryItem> items) {
  items_ = std::move(items);
  texts_.clear();
  texts_.reserve(items_.size());
  for (const auto& item : items_) texts_.push_back(item.to_json_text());
}

std::expected<void, std::string> HistoryStore::save(const DiagnosticsLogger& logger) {
  ensure_loaded();
  return write_file(all_indices(items_.size()), logger);
}

std::expected<void, std::string> HistoryStore::write_file(const std::vector<size_t>& order,
                                                          const DiagnosticsLogger& logger,
                                                          UnreadableFile unreadable) {
  if (path_.has_parent_path()) {
    if (auto made = base::create_private_dirs(path_.parent_path()); !made) return Fail(made.error());
  }
  const std::string text = format_items(order, [&](size_t index) -> const TranscriptionHistoryItem& {
    return items_[index];
  });
  fs::path temp = path_;
  temp.replace_extension("json.tmp");
  if (auto written = write_temp_file(temp, text); !written) return Fail(written.error());

  const bool replace_unreadable = keep_unreadable_file_ && unreadable == UnreadableFile::replace;
  if (keep_unreadable_file_ && !replace_unreadable) {
    auto kept = keep_aside(path_, logger);
    if (!kept) {
      ::unlink(temp.c_str());
      logger.log(fmt::format("history: could not keep the unreadable file aside: {}", kept.error()));
      return Fail(kept.error());
    }
    keep_unreadable_file_ = false;
    // One kept copy is enough to recover from: older ones only pile up old transcripts.
    if (*kept) (void)remove_kept_copies(path_, *kept, logger);
  }

  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    const std::string error = base::errno_text(errno);
    ::unlink(temp.c_str());
    logger.log(fmt::format("history: rename failed: {}", error));
    return Fail(error);
  }
  if (replace_unreadable) {
    keep_unreadable_file_ = false;
    logger.log(fmt::format("history: the unreadable file {} was removed with the cleared history", path_.string()));
  }
  const fs::path dir = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);  // makes the rename itself durable
    ::close(dir_fd);
  }
  return {};
}

std::vector<size_t> HistoryStore::survivors(std::optional<uint32_t> retention_days, base::SystemTime now) const {
  if (!retention_days || *retention_days == 0) return all_indices(items_.size());
  // Seconds are counted in 64 bits, so even 2^32 - 1 days stays representable; such a cutoff lies
  // before any four-digit year and simply prunes nothing.
  Instant cutoff = instant_of(now);
  cutoff.seconds -= static_cast<int64_t>(*retention_days) * 86400;
  std::vector<size_t> order;
  order.reserve(items_.size());
  for (size_t index = 0; index < items_.size(); ++index) {
    const auto created = parse_instant(items_[index].created_at);
    if (!(created && *created < cutoff)) order.push_back(index);
  }
  return order;
}

size_t HistoryStore::cap(std::vector<size_t>& order) const {
  if (order.size() <= kHistoryHardCap) return 0;
  sort_indices_into_history_order(items_, order);
  const size_t dropped = order.size() - kHistoryHardCap;
  order.erase(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(dropped));
  return dropped;
}

void HistoryStore::keep_only(const std::vector<size_t>& order) {
  bool same = order.size() == items_.size();
  for (size_t i = 0; i < order.size() && same; ++i) same = order[i] == i;
  if (same) return;
  std::vector<TranscriptionHistoryItem> kept;
  std::vector<std::string> kept_texts;
  kept.reserve(order.size());
  kept_texts.reserve(order.size());
  for (size_t index : order) {
    kept.push_back(std::move(items_[index]));
    kept_texts.push_back(std::move(texts_[index]));
  }
  items_ = std::move(kept);
  texts_ = std::move(kept_texts);
}

void HistoryStore::log_cap(size_t dropped, const DiagnosticsLogger& logger) {
  if (dropped > 0) logger.log(fmt::format("history: hard cap enforced (dropped {} oldest items)", dropped));
}

std::expected<void, std::string> HistoryStore::append(TranscriptionHistoryItem item,
                                                      std::optional<uint32_t> retention_days,
                                                      const DiagnosticsLogger& logger) {
  ensure_loaded();
  texts_.push_back(item.to_json_text());
  items_.push_back(std::move(item));
  std::vector<size_t> order = survivors(retention_days, std::chrono::system_clock::now());
  const size_t dropped = cap(order);
  if (auto saved = write_file(order, logger); !saved) {
    items_.pop_back();  // what is on disk is what the store holds
    texts_.pop_back();
    logger.log(fmt::format("history: save failed: {}", saved.error()));
    return Fail(saved.error());
  }
  keep_only(order);
  log_cap(dropped, logger);
  return {};
}

void HistoryStore::prune_cap_and_sort(std::optional<uint32_t> retention_days, const DiagnosticsLogger& logger) {
  ensure_loaded();
  std::vector<size_t> order = survivors(retention_days, std::chrono::system_clock::now());
  const size_t dropped = cap(order);
  if (order.size() != items_.size()) {
    // Only a failed rename is logged, inside the write; a failed write leaves the items as on disk.
    if (write_file(order, logger)) {
      keep_only(order);
      log_cap(dropped, logger);
    }
  }
  std::vector<size_t> sorted = all_indices(items_.size());
  sort_indices_into_history_order(items_, sorted);
  keep_only(sorted);
}

std::vector<TranscriptionHistoryItem> HistoryStore::list(std::optional<uint32_t> retention_days,
                                                         const DiagnosticsLogger& logger) {
  prune_cap_and_sort(retention_days, logger);
  return items_;
}

Json HistoryStore::list_json(std::optional<uint32_t> retention_days, const DiagnosticsLogger& logger) {
  prune_cap_and_sort(retention_days, logger);
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(items_.size());
  for (const auto& item : items_) out.push_back(item.to_json_value());
  return out;
}

Json HistoryStore::list_reply(std::optional<uint32_t> retention_days, const DiagnosticsLogger& logger) {
  prune_cap_and_sort(retention_days, logger);
  constexpr std::string_view kHead = "{\"items\":[";
  constexpr std::string_view kTail = "]}";
  size_t size = kHead.size() + kTail.size() + texts_.size();
  for (const auto& text : texts_) size += text.size();
  // Written straight into the buffer the reply keeps: a list of megabytes is copied once.
  std::vector<uint8_t> out;
  out.reserve(size);
  const auto add = [&](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
  add(kHead);
  for (size_t i = 0; i < texts_.size(); ++i) {
    if (i > 0) out.push_back(',');
    add(texts_[i]);
  }
  add(kTail);
  return base::prepared_json(std::move(out));
}

std::expected<void, std::string> HistoryStore::clear(const DiagnosticsLogger& logger) {
  ensure_loaded();
  if (auto saved = write_file({}, logger, UnreadableFile::replace); !saved) {
    logger.log(fmt::format("history: save failed: {}", saved.error()));
    return Fail(saved.error());
  }
  items_.clear();
  texts_.clear();
  // Cleared means gone: the kept copies of unreadable files hold old transcripts too.
  if (auto removed = remove_kept_copies(path_, std::nullopt, logger); !removed) {
    return Fail(fmt::format("The history was cleared, but a kept copy could not be removed: {}", removed.error()));
  }
  return {};
}

std::expected<bool, std::string> HistoryStore::delete_item(std::string_view id, const DiagnosticsLogger& logger) {
  ensure_loaded();
  std::vector<size_t> order;
  order.reserve(items_.size());
  for (size_t index = 0; index < items_.size(); ++index) {
    if (items_[index].id != id) order.push_back(index);
  }
  if (order.size() == items_.size()) return false;
  if (auto saved = write_file(order, logger); !saved) {
    logger.log(fmt::format("history: save failed: {}", saved.error()));
    return Fail(saved.error());
  }
  keep_only(order);
  return true;
}

bool HistoryStore::prune(std::optional<uint32_t> retention_days) {
  return prune(retention_days, std::chrono::system_clock::now());
}

bool HistoryStore::prune(std::optional<uint32_t> retention_days, base::SystemTime now) {
  ensure_loaded();
  const std::vector<size_t> order = survivors(retention_days, now);
  if (order.size() == items_.size()) return false;
  keep_only(order);
  return true;
}

bool HistoryStore::enforce_hard_cap(const DiagnosticsLogger& logger) {
  ensure_loaded();
  std::vector<size_t> order = all_indices(items_.size());
  const size_t dropped = cap(order);
  if (dropped == 0) return false;
  keep_only(order);
  log_cap(dropped, logger);
  return true;
}

}  // namespace orvix::core::history
