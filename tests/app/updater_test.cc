// The signed self-update against an update server on 127.0.0.1 with a key pair made here: what is
// installed, what is refused (and then nothing on disk changes), and the tray after an install.
#include <archive.h>
#include <fmt/format.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/tray.h"
#include "app/updater/minisign.h"
#include "app/updater/release_updater.h"
#include "app/updater/update_manifest.h"
#include "base/base64.h"
#include "base/files.h"
#include "base/process.h"
#include "startup_fixture.h"
#include "support/loopback_server.h"

namespace orvix::app::updater {
namespace {

namespace fs = std::filesystem;
using orvix::testing::TempDir;

constexpr const char* kPlatform = "linux-test";

// An Ed25519 key pair in minisign's forms, made with OpenSSL.
class SigningKey {
 public:
  explicit SigningKey(std::array<uint8_t, 8> key_id) : key_id_(key_id) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* made = nullptr;
    if (context == nullptr || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &made) != 1) {
      throw std::runtime_error("cannot make an Ed25519 key");
    }
    EVP_PKEY_CTX_free(context);
    key_.reset(made);
  }

  // base64 of the public-key file, as the updater's configuration holds it.
  std::string public_key_setting() const {
    std::array<uint8_t, 32> raw{};
    size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
    std::string blob = "Ed";
    blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    blob.append(reinterpret_cast<const char*>(raw.data()), raw.size());
    const std::string file = "untrusted comment: minisign public key " + key_id_hex() + "\n" + base::base64_encode(blob) + "\n";
    return base::base64_encode(file);
  }

  // The ".minisig" text of `data` (signed over its BLAKE2b-512 digest, as minisign does).
  std::string sign(const std::string& data, const std::string& trusted_comment) const {
    unsigned char digest[64];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr);
    const std::string signature = raw_sign(std::string(reinterpret_cast<char*>(digest), length));
    std::string blob = "ED";
    blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    blob += signature;
    const std::string global = raw_sign(signature + trusted_comment);
    return "untrusted comment: signature from minisign secret key\n" + base::base64_encode(blob) +
           "\ntrusted comment: " + trusted_comment + "\n" + base::base64_encode(global) + "\n";
  }

 private:
  std::string key_id_hex() const {
    std::string out;
    for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) out += fmt::format("{:02X}", *it);
    return out;
  }
  std::string raw_sign(const std::string& message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    return std::string(reinterpret_cast<char*>(signature), length);
  }

  std::array<uint8_t, 8> key_id_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

// A gzip-compressed tar of an app folder "Orvix.app" whose program prints `marker`.
std::string app_archive(const std::string& marker, const std::string& top = "Orvix.app") {
  std::string bytes;
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  archive_write_open(
      out, &bytes, nullptr,
      [](archive*, void* user, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  const auto add = [&](const std::string& path, mode_t type, int perm, const std::string& content) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, path.c_str());
    archive_entry_set_filetype(entry, type);
    archive_entry_set_perm(entry, perm);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(out, entry);
    if (!content.empty()) archive_write_data(out, content.data(), content.size());
    archive_entry_free(entry);
  };
  add(top + "/", AE_IFDIR, 0755, "");
  add(top + "/Contents/", AE_IFDIR, 0755, "");
  add(top + "/Contents/MacOS/", AE_IFDIR, 0755, "");
  add(top + "/Contents/MacOS/orvix", AE_IFREG, 0755, "#!/bin/sh\necho " + marker + "\n");
  add(top + "/Contents/Resources/", AE_IFDIR, 0755, "");
  add(top + "/Contents/Resources/version.txt", AE_IFREG, 0644, marker + "\n");
  archive_write_close(out);
  archive_write_free(out);
  return bytes;
}

// The update server: the manifest and the archive, both replaceable between requests.
class UpdateServer {
 public:
  UpdateServer()
      : server_([this](httplib::Server& server) {
          server.Get("/releases/macos/latest.json", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard hold(mutex_);
            ++manifest_requests_;
            response.set_content(manifest_, "application/json");
          });
          server.Get("/download/update.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard hold(mutex_);
            ++archive_requests_;
            response.set_content(archive_, "application/gzip");
          });
        }) {}

  std::string endpoint() const { return server_.origin() + "/releases/macos/latest.json"; }
  std::string archive_url() const { return server_.origin() + "/download/update.tar.gz"; }

  // Publishes version `version` with this archive and signature text (none: no "signature").
  void publish(const std::string& version, const std::string& archive, std::optional<std::string> signature) {
    base::Json entry{{"url", archive_url()}};
    if (signature) entry["signature"] = base::base64_encode(*signature);
    std::lock_guard hold(mutex_);
    manifest_ = base::Json{{"version", version}, {"notes", "Fixes."}, {"pub_date", "2026-12-01T00:00:00Z"},
                           {"platforms", {{kPlatform, entry}}}}
                    .dump();
    archive_ = archive;
  }
  int archive_requests() const {
    std::lock_guard hold(mutex_);
    return archive_requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::string manifest_ = "{}";
  std::string archive_;
  int manifest_requests_ = 0;
  int archive_requests_ = 0;
  orvix::testing::LoopbackServer server_;
};

// Every file below the folder with its content, to show that nothing changed.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(item.path(), root).string();
    out[name] = item.is_regular_file() ? base::read_regular_file(item.path(), size_t{1} << 30).value_or("?") : "<dir>";
  }
  return out;
}

class ReleaseUpdaterTest : public ::testing::Test {
 protected:
  ReleaseUpdaterTest() {
    fs::create_directories(app_folder() / "Contents" / "MacOS");
    orvix::testing::write_text(app_folder() / "Contents" / "MacOS" / "orvix", "#!/bin/sh\necho old\n");
    fs::permissions(app_folder() / "Contents" / "MacOS" / "orvix", fs::perms::owner_all);
  }

  fs::path app_folder() const { return root_.path() / "Orvix.app"; }

  ReleaseUpdaterSettings settings(const SigningKey& key) const {
    ReleaseUpdaterSettings out;
    out.endpoint = server_.endpoint();
    out.pubkey = key.public_key_setting();
    out.current_version = "1.2.31";
    out.app_folder = app_folder();
    out.platform_key = kPlatform;
    out.allow_plain_http_for_tests = true;
    return out;
  }

  std::shared_ptr<platform::Updater> updater(const SigningKey& key) const {
    auto made = ReleaseUpdaterPlugin(settings(key)).updater();
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return made ? *made : nullptr;
  }

  // Checks, then installs what the check offered; the install's outcome.
  std::expected<void, std::string> check_and_install(const SigningKey& key, const std::string& version) {
    auto u = updater(key);
    auto found = u->check();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string("no update"));
    EXPECT_EQ((*found)->version, version);
    return u->download_and_install(**found, nullptr, nullptr);
  }

  static std::string signed_comment(const std::string& version) {
    return "timestamp:1764547200\tfile:Orvix-" + version + ".tar.gz\tversion:" + version;
  }

  TempDir root_;
  UpdateServer server_;
  SigningKey key_{{1, 2, 3, 4, 5, 6, 7, 8}};
};

TEST_F(ReleaseUpdaterTest, ACorrectlySignedNewerArchiveReplacesTheAppFolder) {
  const std::string archive = app_archive("new");
  server_.publish("v1.2.32", archive, key_.sign(archive, signed_comment("1.2.32")));
  auto installed = check_and_install(key_, "1.2.32");
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(orvix::testing::read_text(app_folder() / "Contents" / "MacOS" / "orvix"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(orvix::testing::read_text(app_folder() / "Contents" / "Resources" / "version.txt"), "new\n");
  const auto mode = fs::status(app_folder() / "Contents" / "MacOS" / "orvix").permissions();
  EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none);
  // Nothing left beside the app folder.
  std::vector<std::string> beside;
  for (const auto& item : fs::directory_iterator(root_.path())) beside.push_back(item.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"Orvix.app"});
}

TEST_F(ReleaseUpdaterTest, TamperedWronglySignedUnsignedAndMisnamedArchivesAreRefusedWithNothingChanged) {
  const std::string archive = app_archive("new");
  std::string tampered = archive;
  tampered[tampered.size() / 2] ^= 0x01;
  SigningKey other({1, 2, 3, 4, 5, 6, 7, 8});  // same key id, another key
  SigningKey other_id({9, 9, 9, 9, 9, 9, 9, 9});
  struct Case {
    const char* name;
    std::string archive;
    std::optional<std::string> signature;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tampered archive", tampered, key_.sign(archive, signed_comment("1.2.32")), "the signature does not match the file"},
      {"wrong key", archive, other.sign(archive, signed_comment("1.2.32")), "the signature does not match the file"},
      {"another key id", archive, other_id.sign(archive, signed_comment("1.2.32")), "signed with another key"},
      {"no signature", archive, std::nullopt, "is not signed"},
      {"empty signature", archive, std::string(), "is not signed"},
      {"garbled signature", archive, std::string("untrusted comment: x\nnot base64\n"), "not a minisign signature"},
      {"signature of another version", archive, key_.sign(archive, signed_comment("1.2.30")), "does not name version 1.2.32"},
  };
  const auto before = tree(root_.path());
  for (const Case& c : cases) {
    server_.publish("1.2.32", c.archive, c.signature);
    auto installed = check_and_install(key_, "1.2.32");
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.name << ": " << installed.error();
    EXPECT_EQ(tree(root_.path()), before) << c.name;
  }
}

TEST_F(ReleaseUpdaterTest, AVersionNotNewerIsNeitherOfferedNorInstalled) {
  const std::string archive = app_archive("old-again");
  for (const char* version : {"1.2.31", "1.2.30", "1.2.31-rc.1", "0.9.0", "1.2.31+build.7"}) {
    server_.publish(version, archive, key_.sign(archive, signed_comment(version)));
    auto u = updater(key_);
    auto found = u->check();
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
    auto forced = u->download_and_install(platform::AvailableUpdate{version}, nullptr, nullptr);
    ASSERT_FALSE(forced.has_value()) << version;
    EXPECT_NE(forced.error().find("is not newer than the running version 1.2.31"), std::string::npos) << forced.error();
  }
  EXPECT_EQ(server_.archive_requests(), 0);
  EXPECT_EQ(orvix::testing::read_text(app_folder() / "Contents" / "MacOS" / "orvix"), "#!/bin/sh\necho old\n");
}

TEST_F(ReleaseUpdaterTest, PlainHttpIsRefusedOutsideTests) {
  auto plain = settings(key_);
  plain.allow_plain_http_for_tests = false;
  auto made = ReleaseUpdaterPlugin(plain).updater();
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "the update endpoint is not https: " + server_.endpoint());

  // Nor can the environment bring it in: the override is an address, not a switch.
  orvix::testing::ScopedEnv endpoint(kUpdateEndpointEnv, server_.endpoint());
  ApplicationContext context = build_application_context(testing::build_settings("com.orvix.app", true));
  auto plugin = make_release_updater(context, root_.path() / "Orvix.app" / "Contents" / "MacOS" / "orvix");
  ASSERT_TRUE(plugin);
  auto from_env = plugin->updater();
  ASSERT_FALSE(from_env.has_value());
  EXPECT_EQ(from_env.error(), "the update endpoint is not https: " + server_.endpoint());
}

TEST_F(ReleaseUpdaterTest, AFailedCheckSaysSoInASentenceAndLogsWhy) {
  struct Case {
    std::string endpoint;
    std::string shown;
    std::string logged;
  };
  // A port nothing listens on: the one a server just gave up.
  std::string closed;
  {
    orvix::testing::LoopbackServer gone([](httplib::Server&) {});
    closed = gone.origin() + "/releases/macos/latest.json";
  }
  const Case cases[] = {
      {closed, kCheckUnreachable, "updater: check failed: "},
      {server_.endpoint() + ".missing", kCheckUnusable, "updater: check failed: the update manifest answered 404"},
      // The manifest is there but names no version.
      {server_.endpoint(), kCheckUnusable, "updater: check failed: "},
  };
  for (const auto& c : cases) {
    auto settings = this->settings(key_);
    settings.endpoint = c.endpoint;
    std::vector<std::string> logged;
    settings.log = [&](const std::string& line) { logged.push_back(line); };
    auto made = ReleaseUpdaterPlugin(settings).updater();
    ASSERT_TRUE(made.has_value()) << made.error();
    auto found = (*made)->check();
    ASSERT_FALSE(found.has_value()) << c.endpoint;
    EXPECT_EQ(found.error(), c.shown) << c.endpoint;
    ASSERT_EQ(logged.size(), 1u) << c.endpoint;
    EXPECT_TRUE(logged[0].starts_with(c.logged)) << logged[0];
    EXPECT_GT(logged[0].size(), std::string("updater: check failed: ").size()) << logged[0];
  }
}

TEST_F(ReleaseUpdaterTest, AnArchiveWithoutTheProgramOrWithUnsafePathsIsRefused) {
  const auto before = tree(root_.path());
  for (const std::string& top : {std::string("../escape"), std::string("Other.app/../../x")}) {
    const std::string archive = app_archive("new", top);
    server_.publish("1.2.32", archive, key_.sign(archive, signed_comment("1.2.32")));
    auto installed = check_and_install(key_, "1.2.32");
    ASSERT_FALSE(installed.has_value()) << top;
    EXPECT_NE(installed.error().find("unsafe path"), std::string::npos) << installed.error();
    EXPECT_EQ(tree(root_.path()), before);
  }
  EXPECT_FALSE(fs::exists(root_.path().parent_path() / "escape"));
}

TEST_F(ReleaseUpdaterTest, TheMinisignToolsSignaturesAndKeysAreUnderstood) {
  if (!base::find_executable("minisign")) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
  const fs::path keys = root_.path() / "keys";
  fs::create_directories(keys);
  const auto run = [](std::vector<std::string> argv) {
    base::ProcessSpec child;
    child.argv = std::move(argv);
    child.stdin_data = "";
    child.timeout = std::chrono::seconds(30);
    auto result = base::run_process(child);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    ASSERT_TRUE(result->success()) << result->status_text() << ": " << result->stderr_text;
  };
  run({"minisign", "-G", "-W", "-p", (keys / "orvix.pub").string(), "-s", (keys / "orvix.key").string()});
  const std::string archive = app_archive("from-minisign");
  const fs::path archive_file = keys / "Orvix-1.2.32.tar.gz";
  orvix::testing::write_text(archive_file, archive);
  run({"minisign", "-S", "-s", (keys / "orvix.key").string(), "-m", archive_file.string(), "-t",
       "version:1.2.32 file:Orvix-1.2.32.tar.gz"});
  server_.publish("1.2.32", archive, orvix::testing::read_text(fs::path(archive_file.string() + ".minisig")));

  auto config = settings(key_);
  config.pubkey = base::base64_encode(orvix::testing::read_text(keys / "orvix.pub"));
  auto u = ReleaseUpdaterPlugin(config).updater();
  ASSERT_TRUE(u.has_value()) << u.error();
  auto found = (*u)->check();
  ASSERT_TRUE(found && *found);
  auto installed = (*u)->download_and_install(**found, nullptr, nullptr);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(orvix::testing::read_text(app_folder() / "Contents" / "Resources" / "version.txt"), "from-minisign\n");
}

TEST(UpdateVersions, PrecedenceFollowsSemanticVersioning) {
  const auto v = [](const char* text) { return parse_semantic_version(text).value(); };
  const std::vector<const char*> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                                              "1.0.1", "1.2.0", "1.10.0", "2.0.0"};
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(compare_versions(v(ascending[i]), v(ascending[i + 1])), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(v(ascending[i + 1]), v(ascending[i])), 0);
  }
  EXPECT_EQ(compare_versions(v("1.2.3+a"), v("1.2.3+b")), 0);
}

TEST(UpdateLayout, TheAppFolderIsTheBundleAroundTheProgram) {
  EXPECT_EQ(app_folder_of("/opt/Orvix.app/Contents/MacOS/orvix"), fs::path("/opt/Orvix.app"));
  EXPECT_EQ(app_folder_of("/usr/bin/orvix"), std::nullopt);
  EXPECT_EQ(app_folder_of("/Contents/MacOS/orvix"), std::nullopt);
}

// The update thread of a started application: the install, the pending version and the tray.
class UpdateThreadTest : public testing::StartupFixture {};

TEST_F(UpdateThreadTest, AnInstalledUpdateIsPendingAndTheTrayOffersTheRestart) {
  TempDir root;
  const fs::path app = root.path() / "Orvix.app";
  fs::create_directories(app / "Contents" / "MacOS");
  orvix::testing::write_text(app / "Contents" / "MacOS" / "orvix", "old\n");
  SigningKey key({4, 4, 4, 4, 4, 4, 4, 4});
  UpdateServer server;
  const std::string archive = app_archive("new");
  server.publish("1.2.32", archive, key.sign(archive, "version:1.2.32"));

  use_context("com.orvix.app", true);
  ReleaseUpdaterSettings settings;
  settings.endpoint = server.endpoint();
  settings.pubkey = key.public_key_setting();
  settings.current_version = context_->version();
  settings.app_folder = app;
  settings.platform_key = kPlatform;
  settings.allow_plain_http_for_tests = true;
  platform::Platform services = backends_.platform();
  services.updater = std::make_shared<ReleaseUpdaterPlugin>(settings);

  core::CoreStateOptions options = core_options();
  options.update_check = nullptr;  // the real check
  options.update_interval = std::chrono::hours(1);
  platform::ShellBuilder builder = run::make_shell_builder(services, context_, guard_, std::move(options));
  auto built = builder.build(run::window_definitions(*context_));
  ASSERT_TRUE(built.has_value()) << built.error();

  const auto restart_item = [&]() -> std::optional<std::string> {
    backends_.shell->run_pending();
    auto menu = backends_.tray->menu(tray::kTrayIconId);
    if (!menu) return std::nullopt;
    for (const auto& item : *menu)
      if (item.id == "restart_to_apply_update") return item.label;
    return std::nullopt;
  };
  ASSERT_TRUE(testing::eventually([&] { return restart_item().has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ(restart_item(), "Restart to Apply Update (v1.2.32)");
  EXPECT_EQ(orvix::testing::read_text(app / "Contents" / "Resources" / "version.txt"), "new\n");
  auto state = backends_.shell->state<core::CoreState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->tray_state_snapshot().pending_update_version, std::optional<std::string>("1.2.32"));
  EXPECT_EQ(server.archive_requests(), 1);
}

}  // namespace
}  // namespace orvix::app::updater
