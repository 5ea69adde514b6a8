#include "app/updater/release_updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "app/updater/minisign.h"
#include "app/updater/update_manifest.h"
#include "base/base64.h"
#include "base/files.h"
#include "base/http_download.h"
#include "base/unicode.h"
#include "core/diagnostics.h"

namespace orvix::app::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr uint64_t kMaxArchiveBytes = uint64_t{1} << 30;

bool allowed_url(std::string_view url, bool allow_plain_http) {
  return url.starts_with("https://") || (allow_plain_http && url.starts_with("http://"));
}

std::expected<base::http::Client, std::string> make_client(bool allow_plain_http) {
  base::http::ClientOptions options;
  options.https_only = !allow_plain_http;
  options.idle_timeout = std::chrono::seconds(60);
  options.headers = {{"Accept", "application/json, application/octet-stream"}};
  return base::http::Client::create(options);
}

// The archive's signature: the ".minisig" text itself, or that text in base64.
std::expected<MinisignSignature, std::string> decode_signature(std::string_view published) {
  const std::string_view trimmed = base::trim(published);
  if (trimmed.starts_with("untrusted comment:")) return parse_minisign_signature(trimmed);
  auto text = base::base64_decode(trimmed);
  if (!text) return std::unexpected(std::string("the signature is not a minisign signature file"));
  return parse_minisign_signature(*text);
}

// The signed comment must name the version, so that a validly signed older archive cannot be
// passed off as a newer one through the (unsigned) manifest.
bool names_version(const std::string& trusted_comment, const std::string& version) {
  const std::string wanted = "version:" + version;
  size_t at = 0;
  while (at < trusted_comment.size()) {
    const size_t start = trusted_comment.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    size_t end = trusted_comment.find_first_of(" \t", start);
    if (end == std::string::npos) end = trusted_comment.size();
    if (trusted_comment.compare(start, end - start, wanted) == 0) return true;
    at = end;
  }
  return false;
}

// A folder beside the app folder (so that the final rename stays on one file system), removed
// with everything in it when the install ends either way.
class Staging {
 public:
  static std::expected<Staging, std::string> create(const fs::path& beside) {
    std::string pattern = (beside / ".orvix-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected("cannot create a folder in " + beside.string() + ": " + base::errno_text(errno));
    }
    return Staging(fs::path(pattern));
  }
  Staging(Staging&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The archive's path as a relative path without "." or ".." parts; none when it is anything else.
std::optional<fs::path> safe_relative_path(std::string_view name) {
  if (name.empty() || name.starts_with('/')) return std::nullopt;
  fs::path out;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(at, end - at);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    at = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Unpacks a tar archive (any compression libarchive knows) into `into`: only folders, regular
// files and symbolic links, no hard links or devices, nothing outside `into`, nothing written
// through a link; permissions kept but for set-id bits and write access for others.
std::expected<void, std::string> extract_archive(const fs::path& archive_path, const fs::path& into) {
  using ReadPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;
  using WritePtr = std::unique_ptr<archive, decltype(&archive_write_free)>;
  ReadPtr in(archive_read_new(), &archive_read_free);
  WritePtr out(archive_write_disk_new(), &archive_write_free);
  if (!in || !out) return std::unexpected(std::string("cannot read the archive"));
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return std::unexpected(std::string("the archive cannot be read: ") + archive_error_string(in.get()));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int next = archive_read_next_header(in.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN) {
      return std::unexpected(std::string("the archive is damaged: ") + archive_error_string(in.get()));
    }
    const char* raw_name = archive_entry_pathname(entry);
    const auto relative = safe_relative_path(raw_name != nullptr ? raw_name : "");
    if (!relative) {
      if (raw_name != nullptr && (std::string_view(raw_name) == "./" || std::string_view(raw_name) == ".")) continue;
      return std::unexpected(std::string("the archive holds an unsafe path: ") + (raw_name ? raw_name : ""));
    }
    const mode_t type = archive_entry_filetype(entry);
    if ((type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) || archive_entry_hardlink(entry) != nullptr) {
      return std::unexpected("the archive holds an entry of an unsupported kind: " + relative->string());
    }
    archive_entry_set_pathname(entry, (into / *relative).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return std::unexpected(std::string("cannot unpack the archive: ") + archive_error_string(out.get()));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(in.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) {
        return std::unexpected(std::string("the archive is damaged: ") + archive_error_string(in.get()));
      }
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return std::unexpected(std::string("cannot unpack the archive: ") + archive_error_string(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return std::unexpected(std::string("cannot unpack the archive: ") + archive_error_string(out.get()));
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return std::unexpected(std::string("cannot unpack the archive: ") + archive_error_string(out.get()));
  }
  return {};
}

// The one top-level folder of the unpacked archive, with the program inside.
std::expected<fs::path, std::string> unpacked_app_folder(const fs::path& unpacked, const std::string& executable_name) {
  std::error_code error;
  std::vector<fs::path> top;
  for (const auto& item : fs::directory_iterator(unpacked, error)) top.push_back(item.path());
  if (error || top.size() != 1 || !fs::is_directory(fs::symlink_status(top.front(), error))) {
    return std::unexpected(std::string("the archive does not hold exactly one app folder"));
  }
  const fs::path program = top.front() / "Contents" / "MacOS" / executable_name;
  const auto status = fs::symlink_status(program, error);
  if (error || !fs::is_regular_file(status) || (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return std::unexpected("the archive's app folder has no program Contents/MacOS/" + executable_name);
  }
  return top.front();
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Puts `fresh` where `target` is in one step: the two folders trade places, so that a reader
// of `target` sees the old folder or the new one, never a mix or nothing. The old one ends at
// `fresh`'s path.
std::expected<void, std::string> swap_into_place(const fs::path& fresh, const fs::path& target) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(target, error))) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      return std::unexpected("cannot move the new app folder into place: " + base::errno_text(errno));
    }
    return {};
  }
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) {
    return std::unexpected("cannot move the new app folder into place: " + base::errno_text(errno));
  }
  // A file system without exchange: two renames, the old folder put back if the second fails.
  const fs::path aside = fresh.parent_path() / "previous";
  if (::rename(target.c_str(), aside.c_str()) != 0) {
    return std::unexpected("cannot move the old app folder aside: " + base::errno_text(errno));
  }
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    const int failure = errno;
    (void)::rename(aside.c_str(), target.c_str());
    return std::unexpected("cannot move the new app folder into place: " + base::errno_text(failure));
  }
  return {};
}

class ReleaseUpdater final : public platform::Updater {
 public:
  ReleaseUpdater(ReleaseUpdaterSettings settings, MinisignPublicKey key, SemanticVersion current)
      : settings_(std::move(settings)), key_(std::move(key)), current_(std::move(current)) {}

  std::expected<std::optional<platform::AvailableUpdate>, std::string> check() override {
    auto manifest = fetch_manifest();
    if (!manifest) {
      // The user is told in a sentence; the log keeps why.
      if (settings_.log) settings_.log("updater: check failed: " + manifest.error().reason);
      return std::unexpected(std::string(manifest.error().reached ? kCheckUnusable : kCheckUnreachable));
    }
    if (compare_versions(manifest->parsed_version, current_) <= 0) return std::optional<platform::AvailableUpdate>{};
    platform::AvailableUpdate update{manifest->version};
    std::lock_guard hold(mutex_);
    last_ = std::move(*manifest);
    return std::optional<platform::AvailableUpdate>(std::move(update));
  }

  std::expected<void, std::string> download_and_install(const platform::AvailableUpdate& update,
                                                        ChunkCallback on_chunk, FinishedCallback on_finished) override {
    std::optional<UpdateManifest> manifest;
    {
      std::lock_guard hold(mutex_);
      if (last_ && last_->version == update.version) manifest = last_;
    }
    if (!manifest) {
      auto fetched = fetch_manifest();
      if (!fetched) return std::unexpected(fetched.error().reason);
      manifest = std::move(*fetched);
    }
    if (manifest->version != update.version) {
      return std::unexpected("the update manifest no longer offers version " + update.version);
    }
    if (compare_versions(manifest->parsed_version, current_) <= 0) {
      return std::unexpected("version " + manifest->version + " is not newer than the running version " +
                             current_.to_string());
    }
    if (base::trim(manifest->signature).empty()) {
      return std::unexpected("the update " + manifest->version + " is not signed");
    }
    auto signature = decode_signature(manifest->signature);
    if (!signature) return std::unexpected(signature.error());
    if (signature->key_id != key_.key_id) return std::unexpected(std::string("the update was signed with another key"));
    if (!names_version(signature->trusted_comment, manifest->version)) {
      return std::unexpected("the update's signature does not name version " + manifest->version);
    }
    if (!allowed_url(manifest->url, settings_.allow_plain_http_for_tests)) {
      return std::unexpected("the update archive is not offered over https: " + manifest->url);
    }

    const fs::path target = settings_.app_folder;
    auto staging = Staging::create(target.parent_path());
    if (!staging) return std::unexpected(staging.error());
    const fs::path archive_path = staging->path() / "update.archive";
    auto downloaded = download(manifest->url, archive_path, on_chunk);
    if (!downloaded) return std::unexpected(downloaded.error());
    if (on_finished) on_finished();

    // Nothing of the archive is unpacked before its signature holds.
    if (auto verified = verify_minisign_file(key_, *signature, archive_path); !verified) {
      return std::unexpected("the update's signature is invalid: " + verified.error());
    }
    const fs::path unpacked = staging->path() / "unpacked";
    if (auto made = base::create_private_dir(unpacked); !made) return std::unexpected(made.error());
    if (auto extracted = extract_archive(archive_path, unpacked); !extracted) return std::unexpected(extracted.error());
    auto fresh = unpacked_app_folder(unpacked, settings_.executable_name);
    if (!fresh) return std::unexpected(fresh.error());
    std::error_code error;
    fs::permissions(*fresh, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec, error);
    if (auto swapped = swap_into_place(*fresh, target); !swapped) return std::unexpected(swapped.error());
    sync_folder(target.parent_path());
    return {};
  }

 private:
  // Why the manifest could not be had, and whether the server answered at all.
  struct FetchFailure {
    std::string reason;
    bool reached = false;
  };

  std::expected<UpdateManifest, FetchFailure> fetch_manifest() const {
    if (!allowed_url(settings_.endpoint, settings_.allow_plain_http_for_tests)) {
      return std::unexpected(FetchFailure{"the update endpoint is not https: " + settings_.endpoint});
    }
    auto client = make_client(settings_.allow_plain_http_for_tests);
    if (!client) return std::unexpected(FetchFailure{client.error()});
    auto response = client->get_text(settings_.endpoint, kMaxManifestBytes);
    if (!response) return std::unexpected(FetchFailure{response.error()});
    if (!response->head.success()) {
      return std::unexpected(
          FetchFailure{"the update manifest answered " + base::http::status_text(response->head.status), true});
    }
    const std::string key = settings_.platform_key.empty() ? update_platform_key() : settings_.platform_key;
    auto parsed = parse_update_manifest(response->body, key);
    if (!parsed) return std::unexpected(FetchFailure{parsed.error(), true});
    return std::move(*parsed);
  }

  std::expected<void, std::string> download(const std::string& url, const fs::path& path,
                                            const ChunkCallback& on_chunk) const {
    auto client = make_client(settings_.allow_plain_http_for_tests);
    if (!client) return std::unexpected(client.error());
    base::http::FileDownload file;
    file.path = path;
    file.accept = [](const base::http::ResponseHead& head) -> std::expected<void, std::string> {
      if (!head.success()) return std::unexpected("the update archive answered " + base::http::status_text(head.status));
      if (head.content_length && *head.content_length > kMaxArchiveBytes) {
        return std::unexpected(std::string("the update archive is too large"));
      }
      return {};
    };
    uint64_t reported = 0;
    file.on_progress = [&](uint64_t received, const base::http::ResponseHead& head) {
      if (received > kMaxArchiveBytes) throw std::runtime_error("the update archive is too large");
      if (on_chunk) on_chunk(received - reported, head.content_length);
      reported = received;
    };
    try {
      auto result = base::http::download_to_file(*client, url, file);
      if (!result) return std::unexpected("the update archive could not be downloaded: " + result.error());
      if (result->cut_short) return std::unexpected(std::string("the update archive arrived incomplete"));
    } catch (const std::runtime_error& error) {
      return std::unexpected(std::string(error.what()));
    }
    return {};
  }

  ReleaseUpdaterSettings settings_;
  MinisignPublicKey key_;
  SemanticVersion current_;
  std::mutex mutex_;
  std::optional<UpdateManifest> last_;
};

}  // namespace

std::optional<fs::path> app_folder_of(const fs::path& executable) {
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  const fs::path folder = contents.parent_path();
  if (folder.empty() || folder == folder.root_path()) return std::nullopt;
  return folder;
}

std::string update_endpoint_from_env(std::string configured) {
  const char* raw = std::getenv(kUpdateEndpointEnv);
  if (raw == nullptr || !base::is_valid_utf8(raw)) return configured;
  const std::string_view trimmed = base::trim(raw);
  return trimmed.empty() ? configured : std::string(trimmed);
}

ReleaseUpdaterPlugin::ReleaseUpdaterPlugin(ReleaseUpdaterSettings settings) : settings_(std::move(settings)) {}

std::expected<std::shared_ptr<platform::Updater>, std::string> ReleaseUpdaterPlugin::updater() {
  if (!allowed_url(settings_.endpoint, settings_.allow_plain_http_for_tests)) {
    return std::unexpected("the update endpoint is not https: " + settings_.endpoint);
  }
  auto key = decode_minisign_public_key(settings_.pubkey);
  if (!key) return std::unexpected(key.error());
  auto current = parse_semantic_version(settings_.current_version);
  if (!current) return std::unexpected("the running version is invalid: " + current.error());
  if (settings_.app_folder.empty()) {
    return std::unexpected(std::string("the application does not run from an app folder that can be replaced"));
  }
  return std::make_shared<ReleaseUpdater>(settings_, std::move(*key), std::move(*current));
}

std::shared_ptr<platform::UpdaterPlugin> make_release_updater(const ApplicationContext& context,
                                                              const std::optional<fs::path>& executable) {
  const base::Json* config = context.plugin_config("updater");
  if (config == nullptr || !config->is_object()) return nullptr;
  ReleaseUpdaterSettings settings;
  const auto endpoints = config->find("endpoints");
  if (endpoints != config->end() && endpoints->is_array() && !endpoints->empty() && endpoints->front().is_string()) {
    settings.endpoint = endpoints->front().get<std::string>();
  }
  settings.endpoint = update_endpoint_from_env(std::move(settings.endpoint));
  settings.pubkey = config->value("pubkey", "");
  settings.current_version = context.version();
  // The app's log, opened when there is something to say.
  settings.log = [identifier = context.identifier()](const std::string& line) {
    core::diagnostics::DiagnosticsLogger::for_app_identifier(identifier).log(line);
  };
  if (executable) {
    settings.app_folder = app_folder_of(*executable).value_or(fs::path());
    settings.executable_name = executable->filename().string();
  }
  return std::make_shared<ReleaseUpdaterPlugin>(std::move(settings));
}

}  // namespace orvix::app::updater
