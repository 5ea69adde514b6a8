// The application's own signed self-update: fetches the update manifest, compares the published
// version with the running one, downloads the archive, checks its minisign signature against the
// configured public key, and only then puts the new app folder in place of the running one in a
// single rename, effective at the next launch.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "platform/updater.h"

namespace orvix::app::updater {

inline constexpr const char* kUpdateEndpointEnv = "ORVIX_UPDATE_ENDPOINT";

struct ReleaseUpdaterSettings {
  std::string endpoint;         // the manifest's URL
  std::string pubkey;           // base64 of a minisign public-key file
  std::string current_version;  // the running version
  // The folder an update replaces (".../Orvix.app"); empty when the program does not run from one.
  std::filesystem::path app_folder;
  // The program inside the app folder, at Contents/MacOS/<name>.
  std::string executable_name = "orvix";
  std::string platform_key;  // the manifest entry; update_platform_key() when empty
  // Plain http for the manifest and the archive. Test programs set it for their loopback
  // servers; the application never does, and no setting or environment variable reaches it.
  bool allow_plain_http_for_tests = false;
  // Receives the technical reason of a failed check, which is answered with a sentence.
  std::function<void(const std::string& line)> log;
};

// What a check that could not read the manifest answers.
inline constexpr const char* kCheckUnreachable =
    "Could not check for updates: the update server could not be reached.";
inline constexpr const char* kCheckUnusable =
    "Could not check for updates: the update server's answer could not be used.";

// The app folder of a program at <folder>/Contents/MacOS/<program>; none for any other layout.
std::optional<std::filesystem::path> app_folder_of(const std::filesystem::path& executable);

// ORVIX_UPDATE_ENDPOINT when set and not blank, else the configured endpoint.
std::string update_endpoint_from_env(std::string configured);

class ReleaseUpdaterPlugin final : public platform::UpdaterPlugin {
 public:
  explicit ReleaseUpdaterPlugin(ReleaseUpdaterSettings settings);

  // Fails when the endpoint is not https (outside tests), the public key or the running version
  // does not decode, or there is no app folder to replace.
  std::expected<std::shared_ptr<platform::Updater>, std::string> updater() override;

 private:
  ReleaseUpdaterSettings settings_;
};

// The updater of the context's "updater" plugin entry (its first endpoint, or
// ORVIX_UPDATE_ENDPOINT, and its key) for the program at `executable`, logging to the app's log;
// none without the entry (a build without an update endpoint and key never checks).
std::shared_ptr<platform::UpdaterPlugin> make_release_updater(const ApplicationContext& context,
                                                              const std::optional<std::filesystem::path>& executable);

}  // namespace orvix::app::updater
