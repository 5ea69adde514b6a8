#include "core/dictionary_draft.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "core/requests.h"

namespace orvix::core::dictionary_draft {

namespace {

constexpr int kFileVersion = 1;
// Rows at the limits of what a page may send, every byte written as an escape, are a few hundred
// KiB: a file past this is none of ours.
constexpr size_t kMaxDraftFileBytes = size_t{1} << 20;

base::Json rows_json(const Rows& rows) { return base::Json(rows); }

}  // namespace

std::string format_draft_file(const Rows& rows) {
  return base::to_pretty_json(base::Json{{"entries", rows_json(rows)}, {"version", kFileVersion}}) + "\n";
}

std::expected<Rows, std::string> parse_draft_file(std::string_view text) {
  auto document = base::parse_json_strict(text);
  if (!document) return std::unexpected(std::move(document.error()));
  const auto version = document->find("version");
  if (!document->is_object() || version == document->end() || *version != kFileVersion) {
    return std::unexpected("unknown version");
  }
  return requests::parse::parse_dictionary_draft(*document);
}

std::shared_ptr<DictionaryDraftStore> DictionaryDraftStore::load(std::filesystem::path path,
                                                                 const diagnostics::DiagnosticsLogger& logger) {
  std::shared_ptr<DictionaryDraftStore> store(new DictionaryDraftStore(std::move(path)));
  base::remove_stale_temporaries(store->path_);
  auto text = base::read_regular_file(store->path_, kMaxDraftFileBytes);
  if (!text) {
    if (text.error().kind != base::ReadFailure::Kind::kMissing) {
      logger.log(
          fmt::format("dictionary draft: could not read the kept draft, left as it is: {}", text.error().text()));
    }
    return store;
  }
  auto rows = parse_draft_file(*text);
  if (!rows) {
    logger.log(fmt::format("dictionary draft: the kept file holds no draft ({}); ignored", rows.error()));
    return store;
  }
  logger.log(fmt::format("dictionary draft: kept from an earlier run ({} {})", rows->size(),
                         rows->size() == 1 ? "row" : "rows"));
  store->rows_ = std::move(*rows);
  return store;
}

std::optional<Rows> DictionaryDraftStore::get() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

std::expected<void, std::string> DictionaryDraftStore::set(Rows rows) {
  std::lock_guard lock(mutex_);
  rows_ = std::move(rows);
  if (auto made = base::create_private_dirs(path_.parent_path()); !made) return made;
  // Each keystroke may write: the rename alone makes the file whole for any later start, so the
  // flush to the disk is left to the system (only a power cut could lose the last rows).
  return base::write_file_atomic(path_, format_draft_file(*rows_), 0600, base::FlushToDisk::kNo);
}

std::expected<void, std::string> DictionaryDraftStore::clear() {
  std::lock_guard lock(mutex_);
  rows_.reset();
  std::error_code error;
  std::filesystem::remove(path_, error);
  if (error) return std::unexpected(error.message());
  return {};
}

base::Json draft_payload(const std::optional<Rows>& rows) {
  return base::Json{{"entries", rows ? rows_json(*rows) : base::Json(nullptr)}};
}

}  // namespace orvix::core::dictionary_draft
