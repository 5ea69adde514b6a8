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

#include "base/files.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace orvix::core::history {

namespace fs = std::filesystem;
using base::Json;
using diagnostics::DiagnosticsLogger;

namespace {

constexpr const char* kReadParseFailed = "history: failed to read/parse file; starting empty";

// ---- reading ---------------------------------------------------------------------------------

using Fail = std::unexpected<std::string>;

// Looks a member up in the object form, or takes the element at `index` of the array form.
const Json* member(const Json& value, const char* key, size_t index) {
  if (value.is_array()) return index < value.size() ? &value[index] : nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::expected<const Json*, std::string> required(const Json& value, const char* key, size_t index) {
  const Json* found = member(value, key, index);
  if (found == nullptr) return Fail(fmt::format("missing field `{}`", key));
  return found;
}

std::expected<std::string, std::string> read_string(const Json& value, const char* key, size_t index) {
  auto found = required(value, key, index);
  if (!found) return Fail(found.error());
  if (!(*found)->is_string()) return Fail(fmt::format("`{}` is not a string", key));
  return (*found)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const Json& value,
                                                                            const char* key,
                                                                            size_t index) {
  const Json* found = member(value, key, index);
  if (found == nullptr || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return Fail(fmt::format("`{}` is not a string", key));
  return std::optional<std::string>(found->get<std::string>());
}

std::expected<int64_t, std::string> read_integer(const Json& value, const char* key, size_t index,
                                                 int64_t min, int64_t max) {
  auto found = required(value, key, index);
  if (!found) return Fail(found.error());
  const Json& number = **found;
  const auto out_of_range = Fail(fmt::format("`{}` is out of range", key));
  if (number.is_number_unsigned()) {
    const uint64_t v = number.get<uint64_t>();
    if (v > static_cast<uint64_t>(max)) return out_of_range;
    return static_cast<int64_t>(v);
  }
  if (number.is_number_integer()) {
    const int64_t v = number.get<int64_t>();
    if (v < min || v > max) return out_of_range;
    return v;
  }
  return Fail(fmt::format("`{}` is not an integer", key));
}

// An object, or its array form with exactly `fields` values.
std::expected<void, std::string> check_shape(const Json& value, size_t fields, const char* what) {
  if (value.is_object()) return {};
  if (value.is_array()) {
    if (value.size() != fields) {
      return Fail(fmt::format("{} array has {} values, expected {}", what, value.size(), fields));
    }
    return {};
  }
  return Fail(fmt::format("{} is not an object", what));
}

std::expected<TranscriptionTarget, std::string> read_target(const Json& value) {
  if (auto shape = check_shape(value, 3, "target"); !shape) return Fail(shape.error());
  TranscriptionTarget target;
  auto pid = read_integer(value, "pid", 0, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max());
  if (!pid) return Fail(pid.error());
  target.pid = static_cast<int32_t>(*pid);
  auto bundle_id = read_optional_string(value, "bundleId", 1);
  if (!bundle_id) return Fail(bundle_id.error());
  target.bundle_id = std::move(*bundle_id);
  auto name = read_optional_string(value, "name", 2);
  if (!name) return Fail(name.error());
  target.name = std::move(*name);
  return target;
}

std::expected<TranscriptionHistoryItem, std::string> read_item(const Json& value) {
  if (auto shape = check_shape(value, 7, "item"); !shape) return Fail(shape.error());
  TranscriptionHistoryItem item;
  struct Text {
    const char* key;
    size_t index;
    std::string* out;
  };
  for (const Text& field : {Text{"id", 0, &item.id}, Text{"createdAt", 1, &item.created_at},
                            Text{"engineKind", 2, &item.engine_kind},
                            Text{"insertedText", 3, &item.inserted_text}}) {
    auto text = read_string(value, field.key, field.index);
    if (!text) return Fail(text.error());
    *field.out = std::move(*text);
  }
  if (const Json* target = member(value, "target", 4); target != nullptr && !target->is_null()) {
    auto read = read_target(*target);
    if (!read) return Fail(read.error());
    item.target = std::move(*read);
  }
  auto insert_ok = required(value, "insertOk", 5);
  if (!insert_ok) return Fail(insert_ok.error());
  if (!(*insert_ok)->is_boolean()) return Fail("`insertOk` is not a boolean");
  item.insert_ok = (*insert_ok)->get<bool>();
  auto error = read_optional_string(value, "error", 6);
  if (!error) return Fail(error.error());
  item.error = std::move(*error);
  return item;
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

base::OrderedJson item_file_form(const TranscriptionHistoryItem& item) {
  base::OrderedJson out = base::OrderedJson::object();
  out["id"] = item.id;
  out["createdAt"] = item.created_at;
  out["engineKind"] = item.engine_kind;
  out["insertedText"] = item.inserted_text;
  if (item.target) {
    base::OrderedJson target = base::OrderedJson::object();
    target["pid"] = item.target->pid;
    if (item.target->bundle_id) target["bundleId"] = *item.target->bundle_id;
    if (item.target->name) target["name"] = *item.target->name;
    out["target"] = std::move(target);
  }
  out["insertOk"] = item.insert_ok;
  if (item.error) out["error"] = *item.error;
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

// Moves the file that could not be loaded to a name of its own beside it, never over another
// file. A file that has gone meanwhile needs no keeping.
std::expected<void, std::string> keep_aside(const fs::path& path, const DiagnosticsLogger& logger) {
  std::string stamp = base::now_rfc3339_millis();
  std::erase(stamp, ':');
  const std::string base_name = path.string() + ".unreadable-" + stamp;
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string aside = attempt == 1 ? base_name : fmt::format("{}-{}", base_name, attempt);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      logger.log(fmt::format("history: kept the unreadable file as {}", aside));
      return {};
    }
    const int error = errno;
    if (error == ENOENT) return {};
    if (error == EEXIST) continue;
    if (error == EINVAL || error == ENOSYS) {
      // A file system without no-replace renames: check first, then rename.
      struct stat info {};
      if (::lstat(aside.c_str(), &info) == 0) continue;
      if (::rename(path.c_str(), aside.c_str()) == 0) {
        logger.log(fmt::format("history: kept the unreadable file as {}", aside));
        return {};
      }
      if (errno == ENOENT) return {};
      return Fail(base::errno_text(errno));
    }
    return Fail(base::errno_text(error));
  }
  return Fail("no free name to keep the unreadable file under");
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
  Json out = Json::object();
  out["id"] = id;
  out["createdAt"] = created_at;
  out["engineKind"] = engine_kind;
  out["insertedText"] = inserted_text;
  if (target) {
    Json t = Json::object();
    t["pid"] = target->pid;
    if (target->bundle_id) t["bundleId"] = *target->bundle_id;
    if (target->name) t["name"] = *target->name;
    out["target"] = std::move(t);
  }
  out["insertOk"] = insert_ok;
  if (error) out["error"] = *error;
  return out;
}

std::expected<HistoryFile, std::string> parse_history_file(std::string_view text) {
  auto parsed = base::parse_json_strict(text);
  if (!parsed) return Fail(parsed.error());
  const Json& document = *parsed;
  if (auto shape = check_shape(document, 2, "document"); !shape) return Fail(shape.error());
  HistoryFile file;
  auto version = read_integer(document, "version", 0, 0, std::numeric_limits<uint32_t>::max());
  if (!version) return Fail(version.error());
  file.version = static_cast<uint32_t>(*version);
  auto items = required(document, "items", 1);
  if (!items) return Fail(items.error());
  if (!(*items)->is_array()) return Fail("`items` is not an array");
  file.items.reserve((*items)->size());
  for (const Json& value : **items) {
    auto item = read_item(value);
    if (!item) return Fail(item.error());
    file.items.push_back(std::move(*item));
  }
  return file;
}

std::string format_history_file(const std::vector<TranscriptionHistoryItem>& items) {
  base::OrderedJson document = base::OrderedJson::object();
  document["version"] = 1;
  base::OrderedJson list = base::OrderedJson::array();
  for (const auto& item : items) list.push_back(item_file_form(item));
  document["items"] = std::move(list);
  return base::to_pretty_json(document);
}

void sort_into_history_order(std::vector<TranscriptionHistoryItem>& items) {
  // Parse each time once, not once per comparison.
  std::vector<std::optional<int64_t>> keys;
  keys.reserve(items.size());
  for (const auto& item : items) keys.push_back(created_millis(item));
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];  // no time sorts before any time
    return items[a].id < items[b].id;                  // bytewise, a prefix first
  });
  std::vector<TranscriptionHistoryItem> sorted;
  sorted.reserve(items.size());
  for (size_t index : order) sorted.push_back(std::move(items[index]));
  items = std::move(sorted);
}

// ---- store -----------------------------------------------------------------------------------

HistoryStore HistoryStore::load(fs::path path, const DiagnosticsLogger& logger) {
  HistoryStore store;
  store.path_ = std::move(path);
  struct stat info {};
  if (::stat(store.path_.c_str(), &info) != 0) return store;
  const bool regular_file = S_ISREG(info.st_mode);

  auto text = base::read_file(store.path_);
  if (!text || !base::is_valid_utf8(*text)) {
    logger.log(kReadParseFailed);
    store.keep_unreadable_file_ = regular_file;
    return store;
  }
  auto file = parse_history_file(*text);
  if (!file) {
    logger.log(kReadParseFailed);
    store.keep_unreadable_file_ = regular_file;
    return store;
  }
  if (file->version != 1) {
    logger.log("history: unknown version; starting empty");
    store.keep_unreadable_file_ = regular_file;
    return store;
  }
  store.items_ = std::move(file->items);
  sort_into_history_order(store.items_);
  return store;
}

std::expected<void, std::string> HistoryStore::save(const DiagnosticsLogger& logger) {
  if (path_.has_parent_path()) {
    if (auto made = base::create_private_dirs(path_.parent_path()); !made) return Fail(made.error());
  }
  const std::string text = format_history_file(items_);
  fs::path temp = path_;
  temp.replace_extension("json.tmp");
  if (auto written = write_temp_file(temp, text); !written) return Fail(written.error());

  if (keep_unreadable_file_) {
    if (auto kept = keep_aside(path_, logger); !kept) {
      ::unlink(temp.c_str());
      logger.log(fmt::format("history: could not keep the unreadable file aside: {}", kept.error()));
      return Fail(kept.error());
    }
    keep_unreadable_file_ = false;
  }

  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    const std::string error = base::errno_text(errno);
    ::unlink(temp.c_str());
    logger.log(fmt::format("history: rename failed: {}", error));
    return Fail(error);
  }
  const fs::path dir = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);  // makes the rename itself durable
    ::close(dir_fd);
  }
  return {};
}

void HistoryStore::append(TranscriptionHistoryItem item, std::optional<uint32_t> retention_days,
                          const DiagnosticsLogger& logger) {
  items_.push_back(std::move(item));
  prune(retention_days);
  enforce_hard_cap(logger);
  if (auto saved = save(logger); !saved) logger.log(fmt::format("history: save failed: {}", saved.error()));
}

std::vector<TranscriptionHistoryItem> HistoryStore::list(std::optional<uint32_t> retention_days,
                                                         const DiagnosticsLogger& logger) {
  const bool pruned = prune(retention_days);
  const bool capped = enforce_hard_cap(logger);
  if (pruned || capped) (void)save(logger);  // only a failed rename is logged, inside save
  sort_into_history_order(items_);
  return items_;
}

void HistoryStore::clear(const DiagnosticsLogger& logger) {
  items_.clear();
  if (auto saved = save(logger); !saved) logger.log(fmt::format("history: save failed: {}", saved.error()));
}

bool HistoryStore::delete_item(std::string_view id, const DiagnosticsLogger& logger) {
  const size_t removed = std::erase_if(items_, [&](const auto& item) { return item.id == id; });
  if (removed == 0) return false;
  if (auto saved = save(logger); !saved) logger.log(fmt::format("history: save failed: {}", saved.error()));
  return true;
}

bool HistoryStore::prune(std::optional<uint32_t> retention_days) {
  return prune(retention_days, std::chrono::system_clock::now());
}

bool HistoryStore::prune(std::optional<uint32_t> retention_days, base::SystemTime now) {
  if (!retention_days || *retention_days == 0) return false;
  // Seconds are counted in 64 bits, so even 2^32 - 1 days stays representable; such a cutoff lies
  // before any four-digit year and simply prunes nothing.
  Instant cutoff = instant_of(now);
  cutoff.seconds -= static_cast<int64_t>(*retention_days) * 86400;
  const size_t removed = std::erase_if(items_, [&](const auto& item) {
    const auto created = parse_instant(item.created_at);
    return created && *created < cutoff;
  });
  return removed > 0;
}

bool HistoryStore::enforce_hard_cap(const DiagnosticsLogger& logger) {
  if (items_.size() <= kHistoryHardCap) return false;
  sort_into_history_order(items_);
  const size_t dropped = items_.size() - kHistoryHardCap;
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(dropped));
  logger.log(fmt::format("history: hard cap enforced (dropped {} oldest items)", dropped));
  return true;
}

}  // namespace orvix::core::history
