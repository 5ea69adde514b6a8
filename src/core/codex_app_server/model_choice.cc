// The model a session corrects transcripts with.
#include <algorithm>

#include "base/unicode.h"
#include "core/codex_app_server/session.h"

namespace orvix::core::codex_app_server::protocol {

namespace {

using base::Json;

constexpr std::string_view kPreferredModel = "gpt-5.6-luna";

// Entries that say nothing about their inputs are taken to read text.
bool reads_text(const Json& entry) {
  const Json* modalities = member_at(entry, {"inputModalities"});
  if (modalities == nullptr || !modalities->is_array()) return true;
  return std::any_of(modalities->begin(), modalities->end(),
                     [](const Json& m) { return m.is_string() && m.get_ref<const std::string&>() == "text"; });
}

bool is_preferred(const Json& entry) {
  for (const char* member : {"id", "model"}) {
    const std::optional<std::string> name = text_at(entry, {member});
    if (name && name->size() == kPreferredModel.size() && base::ascii_lower(*name) == kPreferredModel) return true;
  }
  return false;
}

bool is_default(const Json& entry) {
  const Json* flag = member_at(entry, {"isDefault"});
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

std::expected<SelectedModel, std::string> choose_model(const Json& model_list) {
  const Json* data = member_at(model_list, {"data"});
  if (data == nullptr || !data->is_array()) return std::unexpected(std::string("Codex returned an invalid model catalog."));

  const Json* chosen = nullptr;
  for (const auto& rule : {is_preferred, is_default, +[](const Json&) { return true; }}) {
    for (const Json& entry : *data) {
      if (reads_text(entry) && rule(entry)) {
        chosen = &entry;
        break;
      }
    }
    if (chosen != nullptr) break;
  }
  if (chosen == nullptr) {
    return std::unexpected(std::string("No text-capable Codex model is available for this account."));
  }

  // "model" wins over "id" whenever it is there, even when it is no text.
  const Json* id = member_at(*chosen, {"model"});
  if (id == nullptr) id = member_at(*chosen, {"id"});
  if (id == nullptr || !id->is_string()) {
    return std::unexpected(std::string("Codex returned a model without an identifier."));
  }
  SelectedModel model{id->get<std::string>(), {}};
  model.display_name = text_at(*chosen, {"displayName"}).value_or(model.id);
  return model;
}

std::expected<SelectedModel, std::string> Session::selected_model() {
  if (selected_model_) return *selected_model_;
  auto list = request("model/list", Json{{"includeHidden", false}, {"limit", 100}});
  if (!list) return std::unexpected(list.error());
  auto chosen = choose_model(*list);
  if (!chosen) return std::unexpected(chosen.error());
  selected_model_ = *chosen;
  return std::move(*chosen);
}

}  // namespace orvix::core::codex_app_server::protocol
