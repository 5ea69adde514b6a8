// The application context: the fixed description of the application that the shell needs before
// it starts (identity, version, window definitions, security and plugin settings, the embedded
// web assets, the default window icon and the permission data). All of it is decided when the
// application is built; the builder only assembles it, once, at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/capability.h"
#include "app/web_assets.h"
#include "app/windows_config.h"
#include "base/json_text.h"
#include "platform/geometry.h"

namespace orvix::app {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-" and optional build
// metadata after "+", each a dot-separated list of identifiers.
struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  std::string to_string() const;
  bool operator==(const SemanticVersion&) const = default;
};

// Strict parse: no leading zeros in numbers or numeric pre-release identifiers, no empty
// identifiers, only [0-9A-Za-z-] in identifiers, nothing around the version.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// The build channel of an application identifier, compared byte for byte: "com.orvix.app.dev"
// is "dev", "com.orvix.app.preview" is "preview", any other identifier "prod".
std::string_view build_channel(std::string_view identifier);

// The settings the build decides (CMake cache variables); each build of the same tree may use
// other values, e.g. one build per identifier.
struct BuildSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string updater_endpoint;  // empty: no updater plugin entry
  std::string updater_pubkey;    // base64 of a minisign public-key file
};

// The values this executable was built with.
BuildSettings compiled_build_settings();

struct Url {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
  std::string path;
  bool operator==(const Url&) const = default;
};

// "scheme://host[:port][/path]"; the path defaults to "/".
std::expected<Url, std::string> parse_url(std::string_view text);

struct SecurityConfig {
  std::optional<std::string> csp;      // none: pages run without a content security policy
  std::optional<std::string> dev_csp;  // none for development builds either
  bool asset_protocol_enabled = false;  // no URL scheme for reading local files
  std::vector<std::string> capabilities;  // by identifier
};

struct AppBuildConfig {
  Url dev_url;                // pages come from here in development builds only
  std::string frontend_dist;  // build input, relative to the configuration
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;  // programs shipped beside the main executable
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  AppBuildConfig build;
  BundleConfig bundle;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool macos_private_api = false;
  // Plugin name -> its settings; only "updater" here.
  std::map<std::string, base::Json> plugins;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
};

struct ApplicationContext {
  AppConfig config;
  PackageInfo package;
  platform::Image default_window_icon;
  std::optional<platform::Image> app_icon;
  std::optional<platform::Image> tray_icon;
  const AssetTable* assets = nullptr;
  PermissionData permissions;
  // Scripts of the plugins' page interfaces put into every page: none.
  std::vector<std::string> plugin_page_scripts;

  const std::string& identifier() const { return config.identifier; }
  // The package version as text ("1.2.31").
  std::string version() const { return package.version.to_string(); }
  // The settings of a plugin by name, or null.
  const base::Json* plugin_config(std::string_view name) const;
  const WindowConfig* window(std::string_view label) const { return find_window_config(config.windows, label); }
};

// Builds the context from the compiled build settings. Every input is a constant; a constant
// that does not parse (version, development URL, a window pattern) throws std::runtime_error.
ApplicationContext build_application_context();
// The same from other build settings (other channels, a build without an updater).
ApplicationContext build_application_context(const BuildSettings& settings);

namespace run {
// The context builder as start-up calls it, on its own thread with an 8 MiB stack.
inline ApplicationContext inner() { return build_application_context(); }
}  // namespace run

// The raw RGBA pixels of the default window icon (1024 x 1024, drawn when the application is
// built).
inline constexpr uint32_t kDefaultWindowIconSize = 1024;
std::span<const uint8_t> default_window_icon_pixels();

// A decoded minisign public key: the text of the key file and its parts.
struct MinisignPublicKey {
  std::string file_text;               // two lines, each ending with a line feed
  std::string key_id_hex;              // as the comment line names it
  std::array<uint8_t, 8> key_id{};     // as stored in the key
  std::array<uint8_t, 32> ed25519{};   // the Ed25519 public key
};

// Decodes the updater's "pubkey" setting (base64 of a minisign public-key file).
std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view base64_text);

}  // namespace orvix::app
