#include "core/stt_test_cases.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <limits>

#include "base/files.h"
#include "base/json_text.h"
#include "base/unicode.h"
#include "core/diagnostics.h"

namespace orvix::core::diagnostics {

namespace fs = std::filesystem;
using base::Json;

namespace {

using Fail = std::unexpected<std::string>;

bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<DiagnosticsSTTTestCase, std::string> read_case(const Json& value) {
  if (!value.is_object()) return Fail("test case is not an object");
  DiagnosticsSTTTestCase out;
  struct Text {
    const char* key;
    std::string* field;
  };
  for (const Text& text : {Text{"id", &out.id}, Text{"languageCode", &out.language_code},
                           Text{"localeIdentifier", &out.locale_identifier},
                           Text{"expected", &out.expected}, Text{"audioFileName", &out.audio_file_name},
                           Text{"audioSubdirectory", &out.audio_subdirectory}}) {
    const auto it = value.find(text.key);
    if (it == value.end()) return Fail(fmt::format("missing field `{}`", text.key));
    if (!it->is_string()) return Fail(fmt::format("`{}` is not a string", text.key));
    *text.field = it->get<std::string>();
  }
  if (const auto it = value.find("minNormalizedLength"); it != value.end() && !it->is_null()) {
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    if (it->is_number_unsigned()) {
      if (it->get<uint64_t>() > static_cast<uint64_t>(kMax)) return Fail("`minNormalizedLength` is out of range");
      out.min_normalized_length = static_cast<int32_t>(it->get<uint64_t>());
    } else if (it->is_number_integer()) {
      const int64_t v = it->get<int64_t>();
      if (v < kMin || v > kMax) return Fail("`minNormalizedLength` is out of range");
      out.min_normalized_length = static_cast<int32_t>(v);
    } else {
      return Fail("`minNormalizedLength` is not an integer");
    }
  }
  if (const auto it = value.find("tier"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return Fail("`tier` is not a string");
    out.tier = it->get<std::string>();
  }
  return out;
}

bool include_long_cases() {
  const char* value = std::getenv("ORVIX_STT_INCLUDE_LONG");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

std::expected<std::vector<DiagnosticsSTTTestCase>, std::string> parse_stt_manifest(std::string_view text) {
  auto parsed = base::parse_json_strict(text);
  if (!parsed) return Fail(parsed.error());
  if (!parsed->is_array()) return Fail("manifest is not an array");
  std::vector<DiagnosticsSTTTestCase> cases;
  cases.reserve(parsed->size());
  for (const Json& value : *parsed) {
    auto test_case = read_case(value);
    if (!test_case) return Fail(test_case.error());
    cases.push_back(std::move(*test_case));
  }
  return cases;
}

std::optional<fs::path> development_resources_dir() {
#ifdef ORVIX_DEV_RESOURCES_DIR
  return fs::path(ORVIX_DEV_RESOURCES_DIR);
#else
  return std::nullopt;
#endif
}

std::vector<fs::path> diagnostics_resource_roots(const fs::path& resources_dir,
                                                 const std::optional<fs::path>& development_root) {
  std::vector<fs::path> roots;
  push_unique_path(roots, resources_dir);
  push_unique_path(roots, resources_dir / "resources");
  // A checkout exists only on the machine that built the program and drops out elsewhere.
  if (development_root) push_unique_path(roots, *development_root);
  return roots;
}

std::vector<fs::path> diagnostics_resource_roots(const fs::path& resources_dir) {
  return diagnostics_resource_roots(resources_dir, development_resources_dir());
}

std::vector<DiagnosticsSTTTestCase> DiagnosticsSTTTestCase::builtin_cases() {
  return {
      DiagnosticsSTTTestCase{"en_hello", "en", "en-US", "hello", "en_hello.wav", "Diagnostics/Audio",
                             std::nullopt, std::nullopt},
      DiagnosticsSTTTestCase{"ko_dae-han-min-guk", "ko", "ko-KR", "\uB300\uD55C\uBBFC\uAD6D",
                             "ko_dae-han-min-guk.wav", "Diagnostics/Audio", std::nullopt, std::nullopt},
  };
}

std::vector<DiagnosticsSTTTestCase> DiagnosticsSTTTestCase::standard_cases(const fs::path& resources_dir) {
  return standard_cases(resources_dir, diagnostics_resource_roots(resources_dir));
}

std::vector<DiagnosticsSTTTestCase> DiagnosticsSTTTestCase::standard_cases(const fs::path& resources_dir,
                                                                           const std::vector<fs::path>& roots) {
  fs::path manifest = resources_dir / "Diagnostics" / "manifest.json";
  for (const auto& root : roots) {
    const fs::path candidate = root / "Diagnostics" / "manifest.json";
    if (exists_following_links(candidate)) {
      manifest = candidate;
      break;
    }
  }
  // The bundle's list of a few dozen cases.
  constexpr size_t kMaxManifestBytes = size_t{1} << 20;
  const auto text = base::read_regular_file(manifest, kMaxManifestBytes);
  if (!text || !base::is_valid_utf8(*text)) return builtin_cases();
  auto cases = parse_stt_manifest(*text);
  if (!cases) return builtin_cases();
  if (!include_long_cases()) {
    std::erase_if(*cases, [](const DiagnosticsSTTTestCase& c) { return c.tier && *c.tier == "long"; });
  }
  if (cases->empty()) return builtin_cases();
  return std::move(*cases);
}

std::optional<fs::path> DiagnosticsSTTTestCase::audio_path(const fs::path& resources_dir) const {
  return audio_path(diagnostics_resource_roots(resources_dir));
}

std::optional<fs::path> DiagnosticsSTTTestCase::audio_path(const std::vector<fs::path>& roots) const {
  for (const auto& root : roots) {
    fs::path candidate = root / audio_subdirectory / audio_file_name;
    if (exists_following_links(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace orvix::core::diagnostics
