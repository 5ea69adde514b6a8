#include "core/controller/history_requests.h"

#include <utility>

namespace orvix::core::controller {

namespace {

using Reply = std::expected<base::Json, std::string>;

template <typename Body>
Reply with_history(const HistoryAccess& access, Body&& body) {
  auto history = access.history->lock();
  if (!history) return std::unexpected(history.error());
  return std::forward<Body>(body)(**history);
}

}  // namespace

void load_history_in_background(const history::SharedHistoryStore& store, base::ThreadPool& pool) {
  if (!store) return;
  pool.spawn([store] {
    if (auto history = store->lock()) (*history)->ensure_loaded();
  });
}

HistoryAccess history_access(const CoreController& controller) {
  return HistoryAccess{controller.history, controller.logger, controller.settings.snapshot().history_retention_days};
}

Reply get_transcription_history(const HistoryAccess& access) {
  return with_history(access, [&](history::HistoryStore& store) -> Reply {
    // Ten thousand items make a reply of megabytes: it goes out as the text the store keeps.
    return store.list_reply(access.retention_days, access.logger);
  });
}

Reply clear_transcription_history(const HistoryAccess& access) {
  return with_history(access, [&](history::HistoryStore& store) -> Reply {
    if (auto cleared = store.clear(access.logger); !cleared) return std::unexpected(cleared.error());
    return base::Json(true);
  });
}

Reply delete_transcription_history_item(const HistoryAccess& access, std::string_view id) {
  return with_history(access, [&](history::HistoryStore& store) -> Reply {
    auto removed = store.delete_item(id, access.logger);
    if (!removed) return std::unexpected(removed.error());
    return base::Json(*removed);
  });
}

}  // namespace orvix::core::controller
