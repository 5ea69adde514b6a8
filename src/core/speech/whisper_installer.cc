#include "core/speech/whisper_installer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/files.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "core/diagnostics.h"

namespace orvix::core::speech::whisper_installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModelsDirName = "WhisperModels";

std::string without_trailing_slashes(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

// A regular file (links followed) of exactly this size.
bool is_file_of_size(const fs::path& path, uint64_t size) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == size;
}

// Removes whatever stands at the path as a file; nothing there is fine.
std::expected<void, std::string> remove_file_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(base::os_error_text(errno));
}

// The rename itself survives a power loss only once the folder is on disk too.
void sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string model_hub_origin() {
  const char* raw = std::getenv(kModelHubOriginVariable);
  if (raw != nullptr && base::is_valid_utf8(raw)) {
    std::string origin = without_trailing_slashes(std::string(base::trim(raw)));
    if (!origin.empty()) return origin;
  }
  return std::string(kDefaultModelHubOrigin);
}

WhisperInstaller::WhisperInstaller(WhisperInstallerOptions options) : options_(std::move(options)) {
  options_.hub_origin =
      options_.hub_origin.empty() ? model_hub_origin() : without_trailing_slashes(std::move(options_.hub_origin));
  if (!options_.catalog) options_.catalog = [](std::string_view id) { return WhisperModelCatalog::model_for(id); };
  if (!options_.pause) options_.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

size_t remove_interrupted_downloads(const fs::path& support_dir) {
  size_t removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(support_dir / kModelsDirName, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (path.extension() == ".partial" && ::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

fs::path WhisperInstaller::models_dir() const {
  return options_.models_dir.empty() ? diagnostics::support_dir() / kModelsDirName : options_.models_dir;
}

std::string WhisperInstaller::download_url(const WhisperModel& model) const {
  return fmt::format("{}/{}/resolve/{}/{}", options_.hub_origin, model.repository, model.revision, model.file_name);
}

std::expected<fs::path, std::string> WhisperInstaller::install_model(const std::string& model_id,
                                                                    ProgressCallback progress) const {
  const std::optional<WhisperModel> model = options_.catalog(model_id);
  if (!model) return std::unexpected(fmt::format("Unknown Whisper model: {}", model_id));
  const auto report = [&progress](double fraction) {
    if (progress) progress(fraction);
  };

  const fs::path dir = models_dir();
  if (auto made = base::create_private_dirs(dir); !made) return std::unexpected(made.error());
  auto client = base::http::Client::create(options_.client);
  if (!client) return std::unexpected(client.error());

  const fs::path installed = dir / model->file_name;
  if (is_file_of_size(installed, model->size)) {
    auto digest = base::sha256_file_hex(installed);
    if (!digest) return std::unexpected(digest.error());
    if (*digest == model->sha256) {
      report(1.0);
      return installed;
    }
  }
  if (auto removed = remove_file_if_present(installed); !removed) return std::unexpected(removed.error());

  const fs::path partial = dir / fmt::format("{}.partial", model->file_name);
  std::string last_error;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    auto done = download_attempt(*client, *model, installed, partial, progress);
    if (done) return installed;
    last_error = std::move(done.error());
    (void)::unlink(partial.c_str());
    if (attempt < kDownloadAttempts) options_.pause(std::chrono::milliseconds(500 * attempt));
  }
  return std::unexpected(
      fmt::format("Whisper model download failed after {} attempts: {}", kDownloadAttempts, last_error));
}

std::expected<void, std::string> WhisperInstaller::download_attempt(base::http::Client& client,
                                                                    const WhisperModel& model, const fs::path& installed,
                                                                    const fs::path& partial,
                                                                    const ProgressCallback& progress) const {
  base::http::FileDownload download;
  download.path = partial;
  download.accept = [&model](const base::http::ResponseHead& head) -> std::expected<void, std::string> {
    if (!head.success()) return std::unexpected("server returned HTTP " + base::http::status_text(head.status));
    if (head.content_length && *head.content_length != model.size) {
      return std::unexpected(
          fmt::format("unexpected download size: expected {}, received {}", model.size, *head.content_length));
    }
    return {};
  };
  // Without a declared length only the catalogue says where the file ends; more is never wanted.
  download.stop_after = model.size;
  download.on_progress = [&](uint64_t received, const base::http::ResponseHead&) {
    if (!progress) return;
    const double fraction =
        model.size == 0 ? 1.0 : static_cast<double>(received) / static_cast<double>(model.size);
    progress(std::min(fraction, 1.0));
  };

  auto fetched = base::http::download_to_file(client, download_url(model), download);
  if (!fetched) return std::unexpected(fetched.error());
  if (fetched->received != model.size) {
    return std::unexpected(
        fmt::format("incomplete download: expected {}, received {}", model.size, fetched->received));
  }
  if (fetched->sha256 != model.sha256) {
    return std::unexpected(fmt::format("checksum mismatch: expected {}, received {}", model.sha256, fetched->sha256));
  }
  if (::rename(partial.c_str(), installed.c_str()) != 0) return std::unexpected(base::os_error_text(errno));
  sync_dir(installed.parent_path());
  if (progress) progress(1.0);
  return {};
}

}  // namespace orvix::core::speech::whisper_installer
