// The history requests' work. It needs only the history store, the log and the retention period,
// so the router can take those from the controller and let go of the controller mutex before the
// store writes its file; the dispatcher's arms run the same work.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/thread_pool.h"
#include "core/controller/controller.h"
#include "core/diagnostics.h"
#include "core/history.h"

namespace orvix::core::controller {

struct HistoryAccess {
  history::SharedHistoryStore history;
  diagnostics::DiagnosticsLogger logger;
  std::optional<uint32_t> retention_days;
};

// Reads the history file on a job of `pool` when the store was made without reading it (a
// request that comes first reads it itself, and the job then finds nothing left to do).
void load_history_in_background(const history::SharedHistoryStore& store, base::ThreadPool& pool);

// Copies what the history requests use; the caller holds the controller mutex.
HistoryAccess history_access(const CoreController& controller);

// Each locks the history for the whole call; a poisoned history mutex gives "Lock poisoned".
// {"items": [...]}, oldest first, as prepared JSON text (base::prepared_json).
std::expected<base::Json, std::string> get_transcription_history(const HistoryAccess& access);
// true, or the failure of the write (or of removing a kept copy).
std::expected<base::Json, std::string> clear_transcription_history(const HistoryAccess& access);
// Whether an item went, or the failure of the write (the item is then still there).
std::expected<base::Json, std::string> delete_transcription_history_item(const HistoryAccess& access,
                                                                         std::string_view id);

}  // namespace orvix::core::controller
