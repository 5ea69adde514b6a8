// Installs the sherpa-onnx-offline runtime (the program and its shared libraries, from a pinned
// release of the sherpa-onnx project on the code host) and the Parakeet and SenseVoice models
// (their release archives) into the application data directory.
//
// Downloads are checked before they are unpacked: the runtime package against the SHA-256 digest
// that the release record gives for it (a package without one is refused), a model archive
// against its catalogue digest when the entry carries one. Archives are unpacked by libarchive
// into private temporary folders that go whether the install succeeds or fails, members that
// could land outside refused. Everything reaches its final place by a rename, the program last,
// so that a half-finished install is never taken for a finished one.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/speech/model_catalog.h"

namespace orvix::core::speech::parakeet_installer {

using ProgressCallback = std::function<void(double fraction)>;
using ModelLookup = std::function<std::optional<ParakeetModel>(std::string_view id)>;

// The code host's release API and the host its release downloads come from.
inline constexpr std::string_view kDefaultReleaseApiOrigin = "https://api.github.com";
inline constexpr const char* kReleaseApiOriginVariable = "ORVIX_RELEASE_API_URL";
inline constexpr std::string_view kDefaultDownloadOrigin = "https://github.com";
inline constexpr const char* kDownloadOriginVariable = "ORVIX_RELEASE_DOWNLOAD_URL";
// The runtime release that was tried with the app; asking for "latest" would install whatever was
// published last.
inline constexpr std::string_view kRuntimeReleaseTag = "v1.12.14";
// The runtime package for this platform, and its shared libraries.
inline constexpr std::string_view kRuntimeAssetMarker = "linux-x64-shared.tar.bz2";
inline constexpr const char* kUserAgent = "orvix-parakeet-installer";

inline constexpr const char* kInvalidReleaseResponse = "Invalid response while downloading Parakeet runtime.";
inline constexpr const char* kNoCompatiblePackage = "Could not locate a compatible Parakeet runtime package.";
inline constexpr const char* kExtractionFailed = "Failed to extract the Parakeet archive.";
inline constexpr const char* kBinaryNotFound = "Parakeet runtime binary was not found in the archive.";
inline constexpr const char* kModelFilesNotFound = "Parakeet model files were not found after extraction.";
inline constexpr const char* kNoPackageDigest =
    "The Parakeet runtime package has no SHA-256 digest in its release record, so it cannot be verified.";
inline constexpr const char* kUnknownModelId = "Unknown modelId";

// The installer's failures: one of the fixed kinds, or a free text (an HTTP client error, a
// download status, a file system or digest error in its own words).
struct ParakeetInstallError {
  enum class Kind { InvalidReleaseResponse, NoCompatiblePackage, ExtractionFailed, BinaryNotFound, ModelFilesNotFound };
  std::optional<Kind> kind;
  std::string free_text;

  static ParakeetInstallError of(Kind kind) { return {kind, {}}; }
  static ParakeetInstallError text_of(std::string text) { return {std::nullopt, std::move(text)}; }
  std::string text() const;
};

// The release record as far as it is read: every asset needs a text "name" and
// "browser_download_url"; "digest" ("sha256:<hex>") may be missing or null.
struct GitHubAsset {
  std::string name;
  std::string browser_download_url;
  std::optional<std::string> digest;
};
struct GitHubRelease {
  std::vector<GitHubAsset> assets;
};
// The body as a release record; the error reads "error decoding response body: {why}".
std::expected<GitHubRelease, std::string> parse_release(std::string_view body);
// The first asset whose name contains the marker (exact, case-sensitive).
std::optional<GitHubAsset> choose_asset(const GitHubRelease& release, std::string_view marker);
// The lower-case hex of a "sha256:<64 hex>" digest; none for anything else.
std::optional<std::string> sha256_of_digest(const std::optional<std::string>& digest);

// A shared library of the runtime: "lib….so" or a versioned "lib….so.1.17".
bool is_runtime_library_name(std::string_view file_name);

// ORVIX_RELEASE_API_URL / ORVIX_RELEASE_DOWNLOAD_URL when set and not blank (trimmed), else the
// public hosts; without a trailing "/".
std::string release_api_origin();
std::string download_origin();

struct ParakeetInstallerOptions {
  // Empty: release_api_origin() / download_origin().
  std::string release_api_origin;
  std::string download_origin;
  // Empty: kRuntimeReleaseTag / kRuntimeAssetMarker.
  std::string release_tag;
  std::string asset_marker;
  // Where "Parakeet", "lib" and "ParakeetModels" go; empty: the application data directory.
  std::filesystem::path support_dir;
  // Where the downloads are unpacked; empty: the system's temporary directory.
  std::filesystem::path temp_dir;
  // Empty: ParakeetModelCatalog::model_for.
  ModelLookup catalog;
};

class ParakeetInstaller {
 public:
  explicit ParakeetInstaller(ParakeetInstallerOptions options = {});

  // `<support>/Parakeet/sherpa-onnx-offline`. Anything already there is taken as installed, with
  // no request and no progress. Otherwise: the release record, the package (progress reported),
  // its digest, the libraries into `<support>/lib`, then the program.
  std::expected<std::filesystem::path, std::string> install_runtime(ProgressCallback progress) const;
  // `<support>/ParakeetModels/<id>`; an installed copy is returned with no request and no progress.
  std::expected<std::filesystem::path, std::string> install_model(const std::string& model_id,
                                                                  ProgressCallback progress) const;

  // "{api}/repos/k2-fsa/sherpa-onnx/releases/tags/{tag}".
  std::string release_url() const;
  // A URL on the public download host moved to the configured one; others unchanged.
  std::string download_url(const std::string& url) const;
  std::filesystem::path support_dir() const;
  std::filesystem::path temp_dir() const;
  std::filesystem::path runtime_binary_path() const { return support_dir() / "Parakeet" / "sherpa-onnx-offline"; }
  std::filesystem::path libraries_dir() const { return support_dir() / "lib"; }
  std::filesystem::path models_root() const { return support_dir() / "ParakeetModels"; }

 private:
  ParakeetInstallerOptions options_;
};

// The steps both installs share. The archive and the unpacked tree live in `work_dir` (a private
// temporary folder of the caller).
//
// One GET into `<work_dir>/archive`, the server allowed 30 seconds of silence at a time; progress
// min(1, received / length) after each piece when the length is known, and 1.0 at the end. A
// status outside 2xx gives "Failed to download {label}: {status}" ("404 Not Found"); a digest
// that does not match gives "The downloaded {label} archive does not match its SHA-256 digest.".
std::expected<std::filesystem::path, std::string> download_archive(const std::string& url, std::string_view label,
                                                                   const std::optional<std::string>& sha256,
                                                                   const ProgressCallback& progress,
                                                                   const std::filesystem::path& work_dir);
// `<work_dir>/extract` with the archive unpacked (base::extract_archive_into); any refusal or
// read error gives kExtractionFailed.
std::expected<std::filesystem::path, ParakeetInstallError> extract_archive(const std::filesystem::path& archive,
                                                                           const std::filesystem::path& work_dir);
// Copies the file beside the destination under a temporary name, makes it executable and renames
// it over the destination; the destination's folder is created when missing.
std::expected<void, std::string> install_binary(const std::filesystem::path& source,
                                                const std::filesystem::path& destination);
// Permission bits 0755.
std::expected<void, std::string> set_executable(const std::filesystem::path& path);
// Every regular file of the tree (symbolic links are not taken) with a library name, copied flat
// into `lib_dir`, each under a temporary name renamed into place; a later one of the same name
// replaces an earlier one.
std::expected<void, std::string> install_runtime_libraries(const std::filesystem::path& extraction_dir,
                                                           const std::filesystem::path& lib_dir);
// Folders and regular files, by their own type (symbolic links and special files are skipped);
// files 0600, folders 0700. The first error ends the copy; what was copied stays.
std::expected<void, std::string> copy_dir_all(const std::filesystem::path& source,
                                              const std::filesystem::path& destination);

}  // namespace orvix::core::speech::parakeet_installer
