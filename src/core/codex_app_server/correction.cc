#include "core/codex_app_server/correction.h"

#include <unicode/uchar.h>

#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.h"
#include "core/codex_app_server/session.h"

namespace orvix::core::codex_app_server::protocol {

namespace {

using base::Json;

std::string temporary_folder() {
  std::error_code error;
  std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  if (error) dir = "/tmp";
  return base::utf8_lossy(dir.native());
}

// How often each control character occurs.
std::map<char32_t, size_t> control_counts(std::string_view text) {
  std::map<char32_t, size_t> counts;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = base::next_char(text, pos);
    const int8_t category = u_charType(static_cast<UChar32>(c));
    if (category == U_CONTROL_CHAR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR) ++counts[c];
  }
  return counts;
}

}  // namespace

std::vector<std::string> edit_phrases(const text::TextCleaner& cleaner) {
  std::vector<std::string> edits;
  if (cleaner.fix_grammar) edits.emplace_back("fix grammar and spelling");
  if (cleaner.remove_fillers) edits.emplace_back("remove filler words");
  if (cleaner.smart_punctuation) edits.emplace_back("fix punctuation and spacing");
  if (cleaner.professional_tone) edits.emplace_back("polish the tone professionally");
  return edits;
}

std::string correction_prompt(const std::vector<std::string>& edits, std::string_view transcript_json) {
  return fmt::format("Edits: {}. Transcript JSON: {}", fmt::join(edits, ", "), transcript_json);
}

Json thread_start_params(const std::string& model_id) {
  return Json{{"approvalPolicy", "never"},
              {"baseInstructions", kCorrectionInstructions},
              {"config", {{"agents", {{"enabled", false}}}, {"developer_instructions", ""}, {"service_tier", "priority"}}},
              {"cwd", temporary_folder()},
              {"ephemeral", true},
              {"model", model_id},
              {"personality", "none"},
              {"sandbox", "read-only"}};
}

Json corrected_text_schema() {
  return Json{{"type", "object"},
              {"properties", {{"correctedText", {{"type", "string"}}}}},
              {"required", Json::array({"correctedText"})},
              {"additionalProperties", false}};
}

Json turn_start_params(const std::string& thread_id, const std::string& model_id, const std::string& prompt) {
  return Json{{"effort", "low"},
              {"input", Json::array({Json{{"text", prompt}, {"type", "text"}}})},
              {"model", model_id},
              {"outputSchema", corrected_text_schema()},
              {"summary", "none"},
              {"threadId", thread_id}};
}

std::expected<std::string, std::string> final_agent_message(const Json& completion) {
  const Json* items = member_at(completion, {"turn", "items"});
  if (items != nullptr && items->is_array()) {
    for (auto item = items->rbegin(); item != items->rend(); ++item) {
      const std::optional<std::string> type = text_at(*item, {"type"});
      if (type != "agentMessage") continue;
      if (auto text = text_at(*item, {"text"})) return std::move(*text);
    }
  }
  return std::unexpected(std::string("Codex completed without a corrected transcript."));
}

std::expected<std::string, std::string> parse_corrected_text(std::string_view agent_text, size_t transcript_chars) {
  const auto invalid = [] { return std::unexpected(std::string("Codex returned an invalid corrected transcript.")); };
  const auto parsed = base::parse_json_strict(agent_text);
  if (!parsed) return invalid();
  const std::optional<std::string> corrected = text_at(*parsed, {"correctedText"});
  if (!corrected) return invalid();
  const std::string_view trimmed = base::trim(*corrected);
  if (trimmed.empty()) return invalid();

  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  const size_t doubled = transcript_chars > kMax / 2 ? kMax : transcript_chars * 2;
  const size_t allowed = doubled > kMax - 200 ? kMax : doubled + 200;
  if (base::char_count(trimmed) > allowed) {
    return std::unexpected(std::string("Codex returned an unexpectedly long transcript."));
  }
  return std::string(trimmed);
}

std::expected<void, std::string> check_added_controls(std::string_view corrected, std::string_view transcript) {
  const std::map<char32_t, size_t> dictated = control_counts(transcript);
  for (const auto& [c, count] : control_counts(corrected)) {
    const auto found = dictated.find(c);
    if (found == dictated.end() || found->second < count) {
      return std::unexpected(
          std::string("Codex returned a transcript with line breaks or control characters that were not dictated."));
    }
  }
  return {};
}

}  // namespace orvix::core::codex_app_server::protocol
