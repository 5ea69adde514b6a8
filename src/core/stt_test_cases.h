// The known recordings that the speech-to-text check transcribes: read from
// Diagnostics/manifest.json under a resource root, or the two built-in cases.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::core::diagnostics {

struct DiagnosticsSTTTestCase {
  std::string id;
  std::string language_code;      // handed to the engine, e.g. "en"
  std::string locale_identifier;  // reported with the result, e.g. "en-US"
  std::string expected;           // the normalised transcript must contain it; may be empty
  std::string audio_file_name;
  std::string audio_subdirectory;  // relative to a resource root
  std::optional<int32_t> min_normalized_length;
  std::optional<std::string> tier;  // "long" cases run only with ORVIX_STT_INCLUDE_LONG=1

  // The manifest's cases (long ones filtered out unless enabled) when the first manifest found
  // is valid and leaves at least one case; otherwise the built-in cases. Never empty.
  static std::vector<DiagnosticsSTTTestCase> standard_cases(const std::filesystem::path& resources_dir);
  // The same over a given root list; R names the manifest tried when no root has one.
  static std::vector<DiagnosticsSTTTestCase> standard_cases(const std::filesystem::path& resources_dir,
                                                            const std::vector<std::filesystem::path>& roots);
  static std::vector<DiagnosticsSTTTestCase> builtin_cases();

  // The first root / audioSubdirectory / audioFileName that exists.
  std::optional<std::filesystem::path> audio_path(const std::filesystem::path& resources_dir) const;
  std::optional<std::filesystem::path> audio_path(const std::vector<std::filesystem::path>& roots) const;

  friend bool operator==(const DiagnosticsSTTTestCase&, const DiagnosticsSTTTestCase&) = default;
};

// R, R/resources and the development checkout's resources folder (when the build names one),
// each only when it exists and is not already listed.
std::vector<std::filesystem::path> diagnostics_resource_roots(const std::filesystem::path& resources_dir);
// The same with an explicit development root (none: only R and R/resources).
std::vector<std::filesystem::path> diagnostics_resource_roots(
    const std::filesystem::path& resources_dir, const std::optional<std::filesystem::path>& development_root);
// The development checkout's resources folder that this build names, if any.
std::optional<std::filesystem::path> development_resources_dir();

// Parses a whole manifest: a JSON array of case objects. Any bad element, repeated key or
// trailing data rejects all of it.
std::expected<std::vector<DiagnosticsSTTTestCase>, std::string> parse_stt_manifest(std::string_view text);

}  // namespace orvix::core::diagnostics
