// Puts one ggml model of the Whisper catalog into the models folder, checked by size and SHA-256:
// a file already in place and intact is kept, otherwise it is downloaded from the model hub into
// "<file>.partial", checked, flushed to disk and renamed into place, with up to three attempts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_download.h"
#include "core/speech/model_catalog.h"

namespace orvix::core::speech::whisper_installer {

// Called with the fraction of the download done, 0 to 1.
using ProgressCallback = std::function<void(double fraction)>;
// Waits between attempts; tests record the pauses instead of sleeping.
using Pause = std::function<void(std::chrono::milliseconds)>;
using ModelLookup = std::function<std::optional<WhisperModel>(std::string_view id)>;

inline constexpr std::string_view kDefaultModelHubOrigin = "https://huggingface.co";
inline constexpr const char* kModelHubOriginVariable = "ORVIX_MODEL_HUB_URL";
inline constexpr int kDownloadAttempts = 3;

// ORVIX_MODEL_HUB_URL when set and not blank (trimmed), else the public hub; without a trailing "/".
std::string model_hub_origin();

struct WhisperInstallerOptions {
  // The model hub; empty: model_hub_origin().
  std::string hub_origin;
  // Where the models go; empty: the application data directory's "WhisperModels".
  std::filesystem::path models_dir;
  // The catalog; empty: WhisperModelCatalog::model_for.
  ModelLookup catalog;
  // Empty: a real sleep.
  Pause pause;
  base::http::ClientOptions client;
};

// Removes the ".partial" files of downloads that ended with the process that made them, from
// the models folder under `support_dir`: call it only while this process holds the data folder
// and before any install runs. How many there were.
size_t remove_interrupted_downloads(const std::filesystem::path& support_dir);

class WhisperInstaller {
 public:
  explicit WhisperInstaller(WhisperInstallerOptions options = {});

  // The installed file's path. Texts: "Unknown Whisper model: {id}" (no progress), an I/O error's
  // text for the models folder or a file in the way (no download), or "Whisper model download
  // failed after 3 attempts: {last attempt's text}". Reports progress(1.0) once on success.
  std::expected<std::filesystem::path, std::string> install_model(const std::string& model_id,
                                                                  ProgressCallback progress) const;

  // One GET into `partial`, checked and renamed to `installed`. Texts: the client's error,
  // "server returned HTTP {status}", "unexpected download size: expected {}, received {}" (the
  // declared length; the partial file is not made), "incomplete download: expected {}, received
  // {}" (also for a body without a length, which is read only until it has passed the catalogue
  // size), "checksum mismatch: expected {}, received {}", an I/O error's text. Leaves `partial`
  // for the caller to remove.
  std::expected<void, std::string> download_attempt(base::http::Client& client, const WhisperModel& model,
                                                    const std::filesystem::path& installed,
                                                    const std::filesystem::path& partial,
                                                    const ProgressCallback& progress) const;

  // "{origin}/{repository}/resolve/{revision}/{file name}".
  std::string download_url(const WhisperModel& model) const;
  std::filesystem::path models_dir() const;
  const std::string& hub_origin() const { return options_.hub_origin; }

 private:
  WhisperInstallerOptions options_;
};

}  // namespace orvix::core::speech::whisper_installer
