#include "app/updater/update_manifest.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>

#include "base/json_text.h"

namespace orvix::app::updater {

namespace {

bool is_numeric(const std::string& identifier) {
  return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b);
  }
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return a.compare(b);
}

std::optional<std::string> text_field(const base::Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::string update_platform_key() {
  struct utsname names {};
  if (::uname(&names) != 0) return "linux-unknown";
  return std::string("linux-") + names.machine;
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view json, std::string_view platform_key) {
  auto parsed = base::parse_json_strict(json);
  if (!parsed) return std::unexpected("the update manifest is not valid JSON: " + parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
  UpdateManifest manifest;
  auto version = text_field(*parsed, "version");
  if (!version) return std::unexpected(std::string("the update manifest has no version"));
  std::string_view bare = *version;
  if (bare.starts_with('v')) bare.remove_prefix(1);
  auto semantic = parse_semantic_version(bare);
  if (!semantic) return std::unexpected("the update manifest's version is invalid: " + semantic.error());
  manifest.version = std::string(bare);
  manifest.parsed_version = std::move(*semantic);

  const auto platforms = parsed->find("platforms");
  if (platforms == parsed->end() || !platforms->is_object()) {
    return std::unexpected(std::string("the update manifest has no platforms"));
  }
  const auto entry = platforms->find(std::string(platform_key));
  if (entry == platforms->end() || !entry->is_object()) {
    return std::unexpected("the update manifest has no entry for " + std::string(platform_key));
  }
  auto url = text_field(*entry, "url");
  if (!url || url->empty()) return std::unexpected("the update manifest's " + std::string(platform_key) + " entry has no url");
  manifest.url = std::move(*url);
  manifest.signature = text_field(*entry, "signature").value_or("");
  return manifest;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  const size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < common; ++i) {
    if (int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) return order < 0 ? -1 : 1;
  }
  if (a.pre_release.size() != b.pre_release.size()) return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
  return 0;
}

}  // namespace orvix::app::updater
