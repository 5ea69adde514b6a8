#include "app/app_context.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app_build_config.h"

namespace orvix::app {
namespace {

BuildSettings settings_for(std::string identifier, std::string version = "1.2.31") {
  BuildSettings settings = compiled_build_settings();
  settings.identifier = std::move(identifier);
  settings.version = std::move(version);
  return settings;
}

TEST(BuildChannel, FollowsTheIdentifierByteForByte) {
  struct Case {
    const char* identifier;
    const char* channel;
  } cases[] = {
      {"com.orvix.app", "prod"},
      {"com.orvix.app.dev", "dev"},
      {"com.orvix.app.preview", "preview"},
      {"com.orvix.app.DEV", "prod"},
      {"com.orvix.app.dev ", "prod"},
      {"com.orvix.app.development", "prod"},
      {"com.orvix.app.preview.1", "prod"},
      {"", "prod"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_channel(c.identifier), c.channel) << c.identifier;
}

TEST(SemanticVersion, ParsesTheFormsOfEachChannel) {
  struct Case {
    const char* text;
    uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  } cases[] = {
      {"1.2.31", 1, 2, 31, {}, {}},
      {"0.0.0", 0, 0, 0, {}, {}},
      {"1.3.0-preview.2", 1, 3, 0, {"preview", "2"}, {}},
      {"1.3.0-dev", 1, 3, 0, {"dev"}, {}},
      {"1.2.31+build.7", 1, 2, 31, {}, {"build", "7"}},
      {"2.0.0-rc.1+sha.0a1b", 2, 0, 0, {"rc", "1"}, {"sha", "0a1b"}},
      {"1.2.3-0a", 1, 2, 3, {"0a"}, {}},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    auto version = parse_semantic_version(c.text);
    ASSERT_TRUE(version) << c.text << ": " << version.error();
    EXPECT_EQ(version->major, c.major) << c.text;
    EXPECT_EQ(version->minor, c.minor) << c.text;
    EXPECT_EQ(version->patch, c.patch) << c.text;
    EXPECT_EQ(version->pre_release, c.pre) << c.text;
    EXPECT_EQ(version->build, c.build) << c.text;
    EXPECT_EQ(version->to_string(), c.text);
  }
}

TEST(SemanticVersion, RefusesWhatIsNoVersion) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                           "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3 ", " 1.2.3", "1.2.x",
                           "1.2.3-a_b", "18446744073709551616.0.0", "-1.2.3"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << text;
  }
}

TEST(ApplicationContext, CarriesTheCompiledBuildSettings) {
  ApplicationContext context = build_application_context();
  EXPECT_EQ(context.identifier(), build_config::identifier);
  EXPECT_EQ(context.config.version, build_config::version);
  EXPECT_EQ(context.version(), build_config::version);
  EXPECT_EQ(context.config.product_name, "Orvix");
  EXPECT_EQ(context.package.name, "Orvix");
  // A build without an update endpoint has no updater entry, and so no updater.
  EXPECT_EQ(context.plugin_config("updater") != nullptr, !build_config::updater_endpoint.empty());
  EXPECT_EQ(build_channel(context.identifier()),
            build_config::identifier == "com.orvix.app.dev"       ? "dev"
            : build_config::identifier == "com.orvix.app.preview" ? "preview"
                                                                  : "prod");
}

TEST(ApplicationContext, DefaultBuildIsTheProdApp) {
  // The values a build gets without overriding the cache.
  BuildSettings defaults = compiled_build_settings();
  if (defaults.identifier != "com.orvix.app") GTEST_SKIP() << "built as " << defaults.identifier;
  ApplicationContext context = build_application_context();
  EXPECT_EQ(context.version(), "1.2.31");
  EXPECT_EQ(context.package.version, (SemanticVersion{1, 2, 31, {}, {}}));
  EXPECT_EQ(build_channel(context.identifier()), "prod");
}

TEST(ApplicationContext, OneContextPerChannel) {
  struct Case {
    const char* identifier;
    const char* version;
    const char* channel;
  } cases[] = {
      {"com.orvix.app", "1.2.31", "prod"},
      {"com.orvix.app.dev", "1.2.32-dev.4", "dev"},
      {"com.orvix.app.preview", "1.3.0-preview.1", "preview"},
  };
  for (const auto& c : cases) {
    ApplicationContext context = build_application_context(settings_for(c.identifier, c.version));
    EXPECT_EQ(context.identifier(), c.identifier);
    EXPECT_EQ(context.version(), c.version);
    EXPECT_EQ(context.config.version, c.version);
    EXPECT_EQ(build_channel(context.identifier()), c.channel);
    // Product name and everything else stay the same across channels.
    EXPECT_EQ(context.config.product_name, "Orvix");
    EXPECT_EQ(context.config.windows.size(), 2u);
  }
}

TEST(ApplicationContext, AVersionThatDoesNotParseStopsTheBuilder) {
  EXPECT_THROW(build_application_context(settings_for("com.orvix.app", "1.2")), std::runtime_error);
}

TEST(ApplicationContext, ConfigurationValues) {
  ApplicationContext context = build_application_context(settings_for("com.orvix.app"));
  const AppConfig& config = context.config;
  EXPECT_EQ(config.build.dev_url, (Url{"http", "localhost", 5173, "/"}));
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle.icons, (std::vector<std::string>{"icons/icon.icns", "icons/icon.png"}));
  EXPECT_EQ(config.bundle.external_bin, (std::vector<std::string>{"binaries/whisper-cli"}));
  EXPECT_FALSE(config.security.csp);
  EXPECT_FALSE(config.security.dev_csp);
  EXPECT_FALSE(config.security.asset_protocol_enabled);
  EXPECT_EQ(config.security.capabilities, (std::vector<std::string>{"default"}));
  EXPECT_TRUE(config.macos_private_api);
  ASSERT_EQ(config.windows.size(), 2u);
  EXPECT_EQ(config.windows[0].label, "main");
  EXPECT_EQ(config.windows[1].label, "hud");

  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "");
  EXPECT_FALSE(context.app_icon);
  EXPECT_FALSE(context.tray_icon);
  EXPECT_TRUE(context.plugin_page_scripts.empty());
  ASSERT_NE(context.assets, nullptr);
  EXPECT_EQ(context.assets, &embedded_web_assets());
  EXPECT_EQ(context.permissions.table.allowed.size(), 115u);
}

TEST(ApplicationContext, DefaultWindowIconIsRawPixels) {
  ApplicationContext context = build_application_context();
  EXPECT_EQ(context.default_window_icon.width, 1024u);
  EXPECT_EQ(context.default_window_icon.height, 1024u);
  ASSERT_EQ(context.default_window_icon.rgba.size(), 4194304u);
  auto alpha = [&](uint32_t x, uint32_t y) { return context.default_window_icon.rgba[(y * 1024 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);        // transparent corner
  EXPECT_EQ(alpha(512, 512), 255);  // opaque middle
  EXPECT_EQ(default_window_icon_pixels().size(), 4194304u);
}

TEST(UpdaterSettings, ExactlyOnePluginEntry) {
  BuildSettings settings = settings_for("com.orvix.app");
  settings.updater_endpoint = "https://updates.example.test/releases/macos/latest.json";
  settings.updater_pubkey = "cHVia2V5";
  ApplicationContext context = build_application_context(settings);
  ASSERT_EQ(context.config.plugins.size(), 1u);
  const base::Json* updater = context.plugin_config("updater");
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ(base::to_compact_json(*updater),
            R"({"endpoints":["https://updates.example.test/releases/macos/latest.json"],"pubkey":"cHVia2V5"})");
  EXPECT_EQ(context.plugin_config("dialog"), nullptr);
  EXPECT_EQ(context.plugin_config("Updater"), nullptr);
}

TEST(UpdaterSettings, ABuildWithoutEndpointHasNoUpdater) {
  BuildSettings settings = settings_for("com.orvix.app");
  settings.updater_endpoint.clear();
  settings.updater_pubkey.clear();
  ApplicationContext context = build_application_context(settings);
  EXPECT_TRUE(context.config.plugins.empty());
  EXPECT_EQ(context.plugin_config("updater"), nullptr);

  settings.updater_pubkey = "cHVia2V5";  // a key without an endpoint is a broken build
  EXPECT_THROW(build_application_context(settings), std::runtime_error);
}

TEST(UpdaterSettings, CompiledEndpointAndKeyHaveTheirForms) {
  BuildSettings settings = compiled_build_settings();
  if (settings.updater_endpoint.empty()) GTEST_SKIP() << "built without the updater";
  auto url = parse_url(settings.updater_endpoint);
  ASSERT_TRUE(url) << url.error();
  EXPECT_TRUE(url->path.ends_with("/releases/macos/latest.json"));

  auto key = decode_minisign_public_key(settings.updater_pubkey);
  ASSERT_TRUE(key) << key.error();
  if (settings.updater_pubkey == build_config::updater_pubkey && url->scheme == "https") {
    EXPECT_EQ(settings.updater_pubkey.size(), 152u);
    EXPECT_EQ(key->file_text.size(), 114u);
  }
  // The comment names the key id that the key carries (little-endian, upper-case hex).
  std::string id_hex;
  for (int i = 7; i >= 0; --i) id_hex += fmt::format("{:02X}", key->key_id[i]);
  EXPECT_EQ(key->key_id_hex, id_hex);
  EXPECT_TRUE(key->file_text.starts_with("untrusted comment: minisign public key: "));
}

TEST(UpdaterSettings, MalformedKeysAreRefused) {
  EXPECT_FALSE(decode_minisign_public_key("not base64!"));
  EXPECT_FALSE(decode_minisign_public_key("cHVia2V5"));  // "pubkey": one line, no key
  // Two lines, but the key line is too short.
  EXPECT_FALSE(decode_minisign_public_key("dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo="));
}

TEST(Urls, ParseTheirParts) {
  EXPECT_EQ(parse_url("https://a.example/releases/macos/latest.json"),
            (Url{"https", "a.example", 443, "/releases/macos/latest.json"}));
  EXPECT_EQ(parse_url("http://127.0.0.1:8080"), (Url{"http", "127.0.0.1", 8080, "/"}));
  EXPECT_FALSE(parse_url("localhost:5173"));
  EXPECT_FALSE(parse_url("http://:5173/"));
  EXPECT_FALSE(parse_url("http://localhost:99999/"));
  EXPECT_FALSE(parse_url("http://localhost:/"));
}

}  // namespace
}  // namespace orvix::app
