// Installs the sherpa-onnx-offline runtime (the program and its shared libraries, from a pinned
// release of the sherpa-onnx project on the code host) and the Parakeet and SenseVoice models
// (their release archives) into the application data directory.
//
// Downloads are checked before they are unpacked: the runtime package against the SHA-256 digest
// that the release record gives for it (a package without one is refused), a model archive
// against its catalogue digest when the entry carries one. Archives are unpacked by libarchive,
// members that could land outside refused, no more than unpack_limits_for allows and never
// filling the disk. All of this happens in a private work folder of the install's own inside the
// data directory's ".install-work" (on the same file system as the installed files), which goes
// whether the install succeeds or fails, and which the next start clears when the process was
// killed. Everything reaches its final place by a rename, each library whole and the program
// last, so that a half-finished install is never taken for a finished one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/archive_extract.h"
#include "core/diagnostics.h"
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
// "{}": the limit, e.g. "1.5 GB".
inline constexpr const char* kExtractionTooLarge = "Failed to extract the Parakeet archive: it unpacks to more than {}.";
inline constexpr const char* kExtractionNoSpace =
    "Failed to extract the Parakeet archive: there is not enough free disk space. Free some space and try again.";
// "{}": the limit, e.g. "10000".
inline constexpr const char* kExtractionTooManyEntries =
    "Failed to extract the Parakeet archive: it holds more than {} files and folders.";
// "{}" and "{}": base::kMaxMemberDepth and base::kMaxMemberNameBytes.
inline constexpr const char* kExtractionTooDeep =
    "Failed to extract the Parakeet archive: it holds a path nested more than {} levels deep or longer than {} bytes.";
inline constexpr const char* kExtractionNoInodes =
    "Failed to extract the Parakeet archive: the disk has too few free inodes left for more files. Delete some "
    "files and try again.";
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

// The data directory's folder for install work.
inline constexpr const char* kInstallWorkDirName = ".install-work";
std::filesystem::path install_work_root(const std::filesystem::path& support_dir);

// What a killed install leaves behind, removed at start before any install can run: everything in
// the work folder, and the temporary copies and staging folders that earlier builds made beside
// the libraries, the program and the models. Logs one line when it removed anything:
// "parakeet install: removed {} leftover(s) of interrupted installs".
void remove_stale_install_work(const std::filesystem::path& support_dir, const diagnostics::DiagnosticsLogger& logger);

// An archive of `archive_bytes` may unpack to 16 times its size, at least 64 MiB and at most
// 8 GiB (the largest model unpacks to about 1.5 times its archive), into at most 10,000 files and
// folders (the runtime has a few hundred), and must leave 256 MiB of the disk free and 16,384
// inodes (those 256 MiB at one inode per 16 KiB, as ext4 makes them by default).
base::ExtractLimits unpack_limits_for(uint64_t archive_bytes);

struct ParakeetInstallerOptions {
  // Empty: release_api_origin() / download_origin().
  std::string release_api_origin;
  std::string download_origin;
  // Empty: kRuntimeReleaseTag / kRuntimeAssetMarker.
  std::string release_tag;
  std::string asset_marker;
  // Where "Parakeet", "lib" and "ParakeetModels" go; empty: the application data directory.
  std::filesystem::path support_dir;
  // Where each install makes its work folder; empty: install_work_root(support_dir). It must be
  // on the support directory's file system, since the results are renamed out of it.
  std::filesystem::path temp_dir;
  // Empty: ParakeetModelCatalog::model_for.
  ModelLookup catalog;
  // Empty: unpack_limits_for the downloaded archive.
  std::optional<base::ExtractLimits> unpack_limits;
  // Where an unpacking failure is told in full (the user's text keeps it short); none: not logged.
  std::optional<diagnostics::DiagnosticsLogger> logger;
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
// `<work_dir>/extract` with the archive unpacked (base::extract_archive_into) within `limits`
// (empty: unpack_limits_for the archive's size). A refusal or read error gives kExtractionFailed,
// the limits kExtractionTooLarge, kExtractionTooManyEntries and kExtractionTooDeep, a disk too
// full kExtractionNoSpace or kExtractionNoInodes; the logger, when given, gets
// "parakeet install: extraction failed entry={} reason={}" with the extractor's reason
// and the member it concerns.
std::expected<std::filesystem::path, ParakeetInstallError> extract_archive(
    const std::filesystem::path& archive, const std::filesystem::path& work_dir,
    const std::optional<base::ExtractLimits>& limits = std::nullopt,
    const std::optional<diagnostics::DiagnosticsLogger>& logger = std::nullopt);
// Moves the file (made executable and flushed) over the destination in one rename; the
// destination's folder is created when missing. Across file systems it is copied beside the
// destination under a temporary name and renamed.
std::expected<void, std::string> install_binary(const std::filesystem::path& source,
                                                const std::filesystem::path& destination);
// Permission bits 0755.
std::expected<void, std::string> set_executable(const std::filesystem::path& path);
// Every regular file of the tree (symbolic links are not taken) with a library name, moved flat
// into `lib_dir` as install_binary moves the program (0600), so that `lib_dir` never holds part of
// a library; a later one of the same name replaces an earlier one.
std::expected<void, std::string> install_runtime_libraries(const std::filesystem::path& extraction_dir,
                                                           const std::filesystem::path& lib_dir);
// Folders and regular files, by their own type (symbolic links and special files are skipped);
// files 0600, folders 0700. The first error ends the copy; what was copied stays.
std::expected<void, std::string> copy_dir_all(const std::filesystem::path& source,
                                              const std::filesystem::path& destination);

}  // namespace orvix::core::speech::parakeet_installer
