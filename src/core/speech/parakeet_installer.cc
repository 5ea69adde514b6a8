#include "core/speech/parakeet_installer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/archive_extract.h"
#include "base/files.h"
#include "base/http_download.h"
#include "base/json_text.h"
#include "base/log_text.h"
#include "base/temp_dir.h"
#include "base/unicode.h"
#include "core/diagnostics.h"
#include "core/speech/parakeet_paths.h"

namespace orvix::core::speech::parakeet_installer {

namespace fs = std::filesystem;

namespace {

using base::os_error_text;

constexpr std::chrono::seconds kRequestTimeLimit{30};

std::string without_trailing_slashes(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

std::string origin_from_environment(const char* variable, std::string_view fallback) {
  const char* raw = std::getenv(variable);
  if (raw != nullptr && base::is_valid_utf8(raw)) {
    std::string origin = without_trailing_slashes(std::string(base::trim(raw)));
    if (!origin.empty()) return origin;
  }
  return std::string(fallback);
}

base::http::ClientOptions client_options() {
  base::http::ClientOptions options;
  options.idle_timeout = kRequestTimeLimit;
  options.max_redirects = 10;
  options.headers = {{"User-Agent", kUserAgent}};
  return options;
}

// Each missing folder made 0700; the error is the system's.
std::expected<void, std::string> make_dirs(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
  return {};
}

bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_real_file(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Copies a regular file (never through a link) to `destination`, flushed to the device.
std::expected<void, std::string> copy_file_contents(const fs::path& source, const fs::path& destination, mode_t mode,
                                                    bool exclusive) {
  const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return std::unexpected(os_error_text(errno));
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  const int out = ::open(destination.c_str(), flags, mode);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return std::unexpected(os_error_text(error));
  }
  std::string buffer(65536, '\0');
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    if (!base::write_all_fd(out, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      error = errno;
      break;
    }
  }
  if (error == 0 && ::fchmod(out, mode) != 0) error = errno;
  if (error == 0 && ::fdatasync(out) != 0) error = errno;
  ::close(in);
  if (::close(out) != 0 && error == 0) error = errno;
  if (error != 0) return std::unexpected(os_error_text(error));
  return {};
}

// Puts a copy of `source` at `destination` by way of a temporary file beside it, renamed last.
std::expected<void, std::string> replace_with_copy(const fs::path& source, const fs::path& destination, mode_t mode) {
  std::string pattern = (destination.parent_path() / ("." + destination.filename().string() + ".partial-XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::unexpected(os_error_text(errno));
  ::close(fd);
  const fs::path temp(pattern);
  auto copied = copy_file_contents(source, temp, mode, false);
  if (copied && ::rename(temp.c_str(), destination.c_str()) != 0) copied = std::unexpected(os_error_text(errno));
  if (!copied) ::unlink(temp.c_str());
  return copied;
}

// Moves a regular file of the work folder (never through a link) over `destination` in one rename,
// with its mode set and its data on the device first; across file systems, a copy renamed in.
std::expected<void, std::string> move_into_place(const fs::path& source, const fs::path& destination, mode_t mode) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  int error = 0;
  if (::fchmod(fd, mode) != 0 || ::fdatasync(fd) != 0) error = errno;
  ::close(fd);
  if (error != 0) return std::unexpected(os_error_text(error));
  if (::rename(source.c_str(), destination.c_str()) == 0) return {};
  if (errno != EXDEV) return std::unexpected(os_error_text(errno));
  return replace_with_copy(source, destination, mode);
}

std::string size_text(uint64_t bytes) {
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  if (bytes >= (uint64_t{1} << 30)) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / kGiB);
  return fmt::format("{} MB", bytes >> 20);
}

// Depth first, each folder before what it holds, entries in listing order; links to folders are
// not followed and unreadable entries are skipped.
template <typename Visit>
void walk_tree(const fs::path& root, Visit visit) {
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    if (!visit(it->path())) return;
  }
}

}  // namespace

std::string ParakeetInstallError::text() const {
  if (!kind) return free_text;
  switch (*kind) {
    case Kind::InvalidReleaseResponse: return kInvalidReleaseResponse;
    case Kind::NoCompatiblePackage: return kNoCompatiblePackage;
    case Kind::ExtractionFailed: return kExtractionFailed;
    case Kind::BinaryNotFound: return kBinaryNotFound;
    case Kind::ModelFilesNotFound: return kModelFilesNotFound;
  }
  return free_text;
}

std::expected<GitHubRelease, std::string> parse_release(std::string_view body) {
  const auto decoding_error = [](std::string_view why) {
    return std::unexpected(fmt::format("error decoding response body: {}", why));
  };
  auto json = base::parse_json_strict(body);
  if (!json) return decoding_error(json.error());
  if (!json->is_object()) return decoding_error("expected a release object");
  const auto assets = json->find("assets");
  if (assets == json->end()) return decoding_error("missing field `assets`");
  if (!assets->is_array()) return decoding_error("`assets` is not an array");
  GitHubRelease release;
  for (const auto& item : *assets) {
    if (!item.is_object()) return decoding_error("an asset is not an object");
    GitHubAsset asset;
    for (const char* key : {"name", "browser_download_url"}) {
      const auto field = item.find(key);
      if (field == item.end()) return decoding_error(fmt::format("missing field `{}`", key));
      if (!field->is_string()) return decoding_error(fmt::format("`{}` is not a string", key));
      (std::string_view(key) == "name" ? asset.name : asset.browser_download_url) = field->get<std::string>();
    }
    if (const auto digest = item.find("digest"); digest != item.end() && !digest->is_null()) {
      if (!digest->is_string()) return decoding_error("`digest` is not a string");
      asset.digest = digest->get<std::string>();
    }
    release.assets.push_back(std::move(asset));
  }
  return release;
}

std::optional<GitHubAsset> choose_asset(const GitHubRelease& release, std::string_view marker) {
  for (const auto& asset : release.assets) {
    if (asset.name.find(marker) != std::string::npos) return asset;
  }
  return std::nullopt;
}

std::optional<std::string> sha256_of_digest(const std::optional<std::string>& digest) {
  constexpr std::string_view kPrefix = "sha256:";
  if (!digest || !digest->starts_with(kPrefix)) return std::nullopt;
  const std::string_view hex = std::string_view(*digest).substr(kPrefix.size());
  if (hex.size() != 64 || !is_hex(hex)) return std::nullopt;
  return base::ascii_lower(hex);
}

bool is_runtime_library_name(std::string_view file_name) {
  const size_t at = file_name.find(".so");
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = file_name.substr(at + 3);
  if (rest.empty()) return true;
  // Only a version may follow: ".1", ".1.17.1".
  while (!rest.empty()) {
    if (rest.front() != '.' || rest.size() < 2) return false;
    rest.remove_prefix(1);
    size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    if (digits == 0) return false;
    rest.remove_prefix(digits);
  }
  return true;
}

std::string release_api_origin() { return origin_from_environment(kReleaseApiOriginVariable, kDefaultReleaseApiOrigin); }
std::string download_origin() { return origin_from_environment(kDownloadOriginVariable, kDefaultDownloadOrigin); }

ParakeetInstaller::ParakeetInstaller(ParakeetInstallerOptions options) : options_(std::move(options)) {
  options_.release_api_origin = options_.release_api_origin.empty()
                                    ? release_api_origin()
                                    : without_trailing_slashes(std::move(options_.release_api_origin));
  options_.download_origin = options_.download_origin.empty()
                                 ? download_origin()
                                 : without_trailing_slashes(std::move(options_.download_origin));
  if (options_.release_tag.empty()) options_.release_tag = std::string(kRuntimeReleaseTag);
  if (options_.asset_marker.empty()) options_.asset_marker = std::string(kRuntimeAssetMarker);
  if (!options_.catalog) options_.catalog = [](std::string_view id) { return ParakeetModelCatalog::model_for(id); };
}

fs::path ParakeetInstaller::support_dir() const {
  return options_.support_dir.empty() ? diagnostics::support_dir() : options_.support_dir;
}

fs::path ParakeetInstaller::temp_dir() const {
  return options_.temp_dir.empty() ? install_work_root(support_dir()) : options_.temp_dir;
}

fs::path install_work_root(const fs::path& support_dir) { return support_dir / kInstallWorkDirName; }

void remove_stale_install_work(const fs::path& support_dir, const diagnostics::DiagnosticsLogger& logger) {
  size_t removed = 0;
  const auto remove = [&](const fs::path& entry) {
    std::error_code error;
    if (fs::remove_all(entry, error) > 0 && !error) ++removed;
  };
  const auto each_entry = [](const fs::path& dir, auto visit) {
    std::error_code error;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) found.push_back(it->path());
    for (const auto& entry : found) visit(entry);
  };
  each_entry(install_work_root(support_dir), remove);
  // Earlier builds copied each library and the program beside its final name first, and staged
  // models in the data directory itself.
  for (const fs::path& dir : {support_dir / "lib", support_dir / "Parakeet"}) {
    each_entry(dir, [&](const fs::path& entry) {
      const std::string name = entry.filename().string();
      if (name.starts_with(".") && name.find(".partial-") != std::string::npos) remove(entry);
    });
  }
  each_entry(support_dir, [&](const fs::path& entry) {
    if (entry.filename().string().starts_with(".parakeet-model-")) remove(entry);
  });
  if (removed > 0) {
    logger.log(fmt::format("parakeet install: removed {} leftover{} of interrupted installs", removed,
                           removed == 1 ? "" : "s"));
  }
}

base::ExtractLimits unpack_limits_for(uint64_t archive_bytes) {
  constexpr uint64_t kLeast = uint64_t{64} << 20;
  constexpr uint64_t kMost = uint64_t{8} << 30;
  base::ExtractLimits limits;
  limits.max_total_bytes = archive_bytes > kMost / 16 ? kMost : std::max(kLeast, archive_bytes * 16);
  limits.max_entries = 10000;
  limits.keep_free_bytes = uint64_t{256} << 20;
  limits.keep_free_inodes = 16384;
  return limits;
}

std::string ParakeetInstaller::release_url() const {
  return fmt::format("{}/repos/k2-fsa/sherpa-onnx/releases/tags/{}", options_.release_api_origin, options_.release_tag);
}

std::string ParakeetInstaller::download_url(const std::string& url) const {
  const std::string public_origin = std::string(kDefaultDownloadOrigin) + "/";
  if (url.starts_with(public_origin)) return options_.download_origin + url.substr(public_origin.size() - 1);
  return url;
}

std::expected<fs::path, std::string> download_archive(const std::string& url, std::string_view label,
                                                      const std::optional<std::string>& sha256,
                                                      const ProgressCallback& progress, const fs::path& work_dir) {
  auto client = base::http::Client::create(client_options());
  if (!client) return std::unexpected(client.error());
  const fs::path archive = work_dir / "archive";
  base::http::FileDownload download;
  download.path = archive;
  download.accept = [label](const base::http::ResponseHead& head) -> std::expected<void, std::string> {
    if (!head.success()) {
      return std::unexpected(fmt::format("Failed to download {}: {}", label, base::http::status_text(head.status)));
    }
    return {};
  };
  download.on_progress = [&progress](uint64_t received, const base::http::ResponseHead& head) {
    const uint64_t total = head.content_length.value_or(0);
    if (!progress || total == 0) return;
    progress(std::min(1.0, static_cast<double>(received) / static_cast<double>(total)));
  };
  auto fetched = base::http::download_to_file(*client, url, download);
  if (!fetched) return std::unexpected(fetched.error());
  if (fetched->cut_short) {
    return std::unexpected(fmt::format("incomplete download: expected {}, received {}",
                                       fetched->head.content_length.value_or(0), fetched->received));
  }
  if (sha256 && base::ascii_lower(*sha256) != fetched->sha256) {
    return std::unexpected(fmt::format("The downloaded {} archive does not match its SHA-256 digest.", label));
  }
  if (progress) progress(1.0);
  return archive;
}

std::expected<fs::path, ParakeetInstallError> extract_archive(const fs::path& archive, const fs::path& work_dir,
                                                              const std::optional<base::ExtractLimits>& limits,
                                                              const std::optional<diagnostics::DiagnosticsLogger>& logger) {
  const fs::path dir = work_dir / "extract";
  if (::mkdir(dir.c_str(), 0700) != 0) return std::unexpected(ParakeetInstallError::text_of(os_error_text(errno)));
  base::ExtractLimits chosen;
  if (limits) {
    chosen = *limits;
  } else {
    std::error_code error;
    const uint64_t size = fs::file_size(archive, error);
    chosen = unpack_limits_for(error ? 0 : size);
  }
  auto unpacked = base::extract_archive_into(archive, dir, chosen);
  if (unpacked) return dir;
  const base::ExtractError& failure = unpacked.error();
  // The member's name and the reason come from the archive: cut and escaped as any outside text.
  if (logger) {
    logger->log(fmt::format("parakeet install: extraction failed entry={} reason={}",
                            failure.member.empty() ? std::string("none") : base::loggable_field(failure.member),
                            base::loggable_field(failure.reason)));
  }
  switch (failure.kind) {
    case base::ExtractError::Kind::TooLarge:
      return std::unexpected(
          ParakeetInstallError::text_of(fmt::format(fmt::runtime(kExtractionTooLarge), size_text(chosen.max_total_bytes))));
    case base::ExtractError::Kind::TooManyEntries:
      return std::unexpected(
          ParakeetInstallError::text_of(fmt::format(fmt::runtime(kExtractionTooManyEntries), chosen.max_entries)));
    case base::ExtractError::Kind::TooDeep:
      return std::unexpected(ParakeetInstallError::text_of(
          fmt::format(fmt::runtime(kExtractionTooDeep), base::kMaxMemberDepth, base::kMaxMemberNameBytes)));
    case base::ExtractError::Kind::NoSpace:
      return std::unexpected(ParakeetInstallError::text_of(kExtractionNoSpace));
    case base::ExtractError::Kind::NoInodes:
      return std::unexpected(ParakeetInstallError::text_of(kExtractionNoInodes));
    case base::ExtractError::Kind::Refused: break;
  }
  return std::unexpected(ParakeetInstallError::of(ParakeetInstallError::Kind::ExtractionFailed));
}

std::expected<void, std::string> set_executable(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (::chmod(path.c_str(), 0755) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, std::string> install_binary(const fs::path& source, const fs::path& destination) {
  if (auto made = make_dirs(destination.parent_path()); !made) return made;
  return move_into_place(source, destination, 0755);
}

std::expected<void, std::string> install_runtime_libraries(const fs::path& extraction_dir, const fs::path& lib_dir) {
  if (auto made = make_dirs(lib_dir); !made) return made;
  // Found first and moved after: the walk must not see the tree change under it.
  std::vector<fs::path> libraries;
  walk_tree(extraction_dir, [&](const fs::path& entry) {
    if (is_real_file(entry) && is_runtime_library_name(entry.filename().string())) libraries.push_back(entry);
    return true;
  });
  for (const auto& library : libraries) {
    if (auto moved = move_into_place(library, lib_dir / library.filename(), 0600); !moved) return moved;
  }
  return {};
}

std::expected<void, std::string> copy_dir_all(const fs::path& source, const fs::path& destination) {
  if (auto made = make_dirs(destination); !made) return made;
  std::error_code error;
  fs::directory_iterator it(source, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::unexpected(os_error_text(error.value()));
    const fs::path entry = it->path();
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    const fs::path target = destination / entry.filename();
    if (S_ISDIR(info.st_mode)) {
      if (auto copied = copy_dir_all(entry, target); !copied) return copied;
    } else if (S_ISREG(info.st_mode)) {
      if (auto copied = copy_file_contents(entry, target, 0600, false); !copied) return copied;
    }
  }
  if (error) return std::unexpected(os_error_text(error.value()));
  return {};
}

std::expected<fs::path, std::string> ParakeetInstaller::install_runtime(ProgressCallback progress) const {
  const fs::path destination = runtime_binary_path();
  if (exists_following_links(destination)) return destination;

  auto client_made = base::http::Client::create([] {
    auto options = client_options();
    options.total_timeout = kRequestTimeLimit;
    return options;
  }());
  if (!client_made) return std::unexpected(client_made.error());
  auto response = client_made->get_text(release_url());
  if (!response) return std::unexpected(response.error());
  if (!response->head.success()) return std::unexpected(std::string(kInvalidReleaseResponse));
  auto release = parse_release(response->body);
  if (!release) return std::unexpected(release.error());
  const auto asset = choose_asset(*release, options_.asset_marker);
  if (!asset) return std::unexpected(std::string(kNoCompatiblePackage));
  const auto sha256 = sha256_of_digest(asset->digest);
  if (!sha256) return std::unexpected(std::string(kNoPackageDigest));

  if (auto made = make_dirs(temp_dir()); !made) return std::unexpected(made.error());
  auto work = base::TempFolder::create(temp_dir(), "orvix-parakeet-");
  if (!work) return std::unexpected(work.error());
  auto archive = download_archive(download_url(asset->browser_download_url), "binary", sha256, progress, work->path());
  if (!archive) return std::unexpected(archive.error());
  auto extracted = extract_archive(*archive, work->path(), options_.unpack_limits, options_.logger);
  if (!extracted) return std::unexpected(extracted.error().text());

  std::optional<fs::path> program;
  walk_tree(*extracted, [&](const fs::path& entry) {
    if (entry.filename() != "sherpa-onnx-offline" || !is_real_file(entry)) return true;
    program = entry;
    return false;
  });
  if (!program) return std::unexpected(std::string(kBinaryNotFound));
  // The program goes last: once it is in place, the libraries it needs are too.
  if (auto libraries = install_runtime_libraries(*extracted, libraries_dir()); !libraries) {
    return std::unexpected(libraries.error());
  }
  if (auto installed = install_binary(*program, destination); !installed) return std::unexpected(installed.error());
  return destination;
}

std::expected<fs::path, std::string> ParakeetInstaller::install_model(const std::string& model_id,
                                                                     ProgressCallback progress) const {
  const std::optional<ParakeetModel> model = options_.catalog(model_id);
  if (!model) return std::unexpected(std::string(kUnknownModelId));
  const fs::path root = models_root();
  if (auto made = make_dirs(root); !made) return std::unexpected(made.error());
  if (auto found = parakeet_paths::find_model_dir_for_model(root, model->id, model->required_files)) return *found;

  if (auto made = make_dirs(temp_dir()); !made) return std::unexpected(made.error());
  auto work = base::TempFolder::create(temp_dir(), "orvix-parakeet-");
  if (!work) return std::unexpected(work.error());
  auto archive = download_archive(download_url(model->archive_url), "model", model->sha256, progress, work->path());
  if (!archive) return std::unexpected(archive.error());
  auto extracted = extract_archive(*archive, work->path(), options_.unpack_limits, options_.logger);
  if (!extracted) return std::unexpected(extracted.error().text());
  const auto source = parakeet_paths::find_model_dir(*extracted, model->required_files);
  if (!source) return std::unexpected(std::string(kModelFilesNotFound));
  // The archive is no longer needed, and the copy below needs the room.
  (void)::unlink(archive->c_str());

  // Copied in the work folder, not inside the models folder, where a search for another model
  // could come upon a half-made copy; renamed into place once complete.
  const fs::path staging = work->path() / "model";
  if (auto copied = copy_dir_all(*source, staging); !copied) return std::unexpected(copied.error());
  for (const auto& name : model->required_files) {
    if (!is_real_file(staging / name)) return std::unexpected(std::string(kModelFilesNotFound));
  }
  const fs::path destination = root / model->id;
  if (struct stat info {}; ::lstat(destination.c_str(), &info) == 0) {
    std::error_code ignored;
    fs::remove_all(destination, ignored);
  }
  if (::rename(staging.c_str(), destination.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return destination;
}

}  // namespace orvix::core::speech::parakeet_installer
