#include "app/web_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "support/test_support.h"

namespace orvix::app {
namespace {

namespace fs = std::filesystem;

fs::path ui_build_dir() { return fs::path(ORVIX_BINARY_DIR) / "ui-dist"; }

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> compress(const std::vector<uint8_t>& bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

// A table over test data; owns the stored streams.
struct TestTable {
  std::vector<std::string> keys;
  std::vector<std::vector<uint8_t>> stored;
  std::vector<EmbeddedAsset> entries;

  void add(std::string key, std::vector<uint8_t> stream) {
    keys.push_back(std::move(key));
    stored.push_back(std::move(stream));
  }
  void add_file(std::string key, std::string_view text) { add(std::move(key), compress(bytes_of(text))); }
  AssetTable table() {
    entries.clear();
    for (size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], stored[i]});
    return AssetTable(entries, {});
  }
};

std::string main_script_key(const AssetTable& table) {
  for (const auto& entry : table.entries())
    if (entry.key.starts_with("/assets/index-") && entry.key.ends_with(".js")) return std::string(entry.key);
  return "";
}

std::string text_of(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(EmbeddedWebAssets, EveryFileOfTheUiBuildRoundTrips) {
  ASSERT_TRUE(fs::is_directory(ui_build_dir())) << ui_build_dir();
  const AssetTable& table = embedded_web_assets();
  std::set<std::string> keys_on_disk;
  size_t file_bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ui_build_dir())) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/" + entry.path().lexically_relative(ui_build_dir()).generic_string();
    keys_on_disk.insert(key);
    std::string expected = orvix::testing::read_text(entry.path());
    file_bytes += expected.size();
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(bytes->size(), expected.size()) << key;
    EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == expected) << key;
  }
  std::set<std::string> keys_in_table;
  for (const auto& entry : table.entries()) keys_in_table.insert(std::string(entry.key));
  EXPECT_EQ(keys_in_table, keys_on_disk);
  EXPECT_TRUE(keys_in_table.contains("/index.html"));
  EXPECT_FALSE(main_script_key(table).empty());
  // The page, its script and its style sheet are text and shrink a lot.
  EXPECT_LT(table.stored_size(), file_bytes / 2);
}

TEST(EmbeddedWebAssets, PageReferencesItsScriptAndStyleRelatively) {
  const AssetTable& table = embedded_web_assets();
  std::string page = text_of(table.get("/index.html"));
  std::string script = main_script_key(table);
  ASSERT_FALSE(script.empty());
  // The entry is started by an inline script once the frame has painted.
  EXPECT_NE(page.find("script.src = \"." + script + "\";"), std::string::npos) << page;
  EXPECT_NE(page.find("<title>Orvix</title>"), std::string::npos);
  // The root holds the frame painted before the script runs.
  EXPECT_NE(page.find("<div id=\"root\">"), std::string::npos);
  EXPECT_NE(page.find("data-static-frame"), std::string::npos) << page;
  // The three inline scripts (the runtime marker, the frame's route and the entry's start), each
  // with its hash.
  ASSERT_EQ(table.csp_hashes().size(), 3u);
  for (const std::string_view hash : table.csp_hashes()) {
    EXPECT_TRUE(hash.starts_with("'sha256-")) << hash;
    EXPECT_EQ(hash.size(), 8u + 44u + 1u) << hash;
  }
}

TEST(ResolveWebAsset, RequestPathsOfTheEmbeddedUi) {
  const AssetTable& table = embedded_web_assets();
  std::string script = main_script_key(table);
  ASSERT_FALSE(script.empty());
  std::string hyphen_escaped = script;
  hyphen_escaped.replace(hyphen_escaped.find('-'), 1, "%2D");

  struct Case {
    std::string path;
    std::string key;
    std::string mime;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {script, script, "text/javascript"},
      {script.substr(1), script, "text/javascript"},
      {script + "/", script, "text/javascript"},
      {hyphen_escaped, script, "text/javascript"},
      {"/settings", "/index.html", "text/html"},
      {"/settings/", "/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/%FF%FE", "/index.html", "text/html"},
      {"/..%2F..%2Fetc%2Fpasswd", "/index.html", "text/html"},
  };
  std::string page = text_of(table.get("/index.html"));
  for (const auto& c : cases) {
    auto asset = resolve_web_asset(table, c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->key, c.key) << c.path;
    EXPECT_EQ(asset->mime_type, c.mime) << c.path;
    EXPECT_EQ(asset->bytes, *table.get(c.key)) << c.path;
  }
}

TEST(ResolveWebAsset, CandidatesInOrder) {
  TestTable t;
  t.add_file("/index.html", "page");
  t.add_file("/about.html", "about");
  t.add_file("/about/index.html", "about folder");
  t.add_file("/docs/index.html", "docs");
  t.add_file("/a b.css", "spaced");
  t.add_file("/caf\xC3\xA9.js", "utf8");
  AssetTable table = t.table();

  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/about", "about"},               // P + ".html" before P + "/index.html"
      {"/about/", "about"},              // one trailing "/" goes first
      {"/about.html", "about"},
      {"/about/index.html", "about folder"},
      {"/docs", "docs"},                 // P + "/index.html"
      {"/docs/", "docs"},
      {"/a%20b.css", "spaced"},
      {"/caf%C3%A9.js", "utf8"},
      {"/nothing", "page"},              // the last candidate
      {"//", "page"},
      {"/%zz", "page"},                  // a bad escape stays as it is
  };
  for (const auto& c : cases) {
    auto asset = resolve_web_asset(table, c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), c.body) << c.path;
  }
}

TEST(ResolveWebAsset, AClientThatTakesBrotliGetsTheStoredStreamForEverythingButPages) {
  std::vector<uint8_t> good = compress(bytes_of("console.log('hello');"));
  std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
  TestTable t;
  t.add_file("/index.html", "page");
  t.add("/app.js", good);
  t.add("/broken.js", truncated);
  AssetTable table = t.table();

  auto script = resolve_web_asset(table, "/app.js", true);
  ASSERT_TRUE(script);
  EXPECT_TRUE(script->brotli);
  EXPECT_EQ(script->bytes, good);
  EXPECT_EQ(script->mime_type, "text/javascript");
  auto plain = resolve_web_asset(table, "/app.js", false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->brotli);
  EXPECT_EQ(std::string(plain->bytes.begin(), plain->bytes.end()), "console.log('hello');");

  // A page always comes as it is (the host puts its bridge in); a broken stream is missing in
  // either form, so the page answers for it.
  for (const char* path : {"/", "/broken.js", "/nothing"}) {
    auto page = resolve_web_asset(table, path, true);
    ASSERT_TRUE(page) << path;
    EXPECT_FALSE(page->brotli) << path;
    EXPECT_EQ(std::string(page->bytes.begin(), page->bytes.end()), "page") << path;
  }

  // The embedded UI: the stored stream of its main script, byte for byte.
  const AssetTable& embedded = embedded_web_assets();
  std::string key = main_script_key(embedded);
  auto stored = resolve_web_asset(embedded, key, true);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->brotli);
  for (const auto& entry : embedded.entries()) {
    if (entry.key != key) continue;
    EXPECT_TRUE(std::equal(entry.stored.begin(), entry.stored.end(), stored->bytes.begin(), stored->bytes.end()));
  }
  EXPECT_EQ(brotli_decompress(stored->bytes), embedded.get(key));
}

TEST(ResolveWebAsset, UnknownPathWithoutPageFails) {
  TestTable t;
  t.add_file("/assets/app.js", "js");
  AssetTable table = t.table();
  EXPECT_FALSE(resolve_web_asset(table, "/missing"));
  EXPECT_FALSE(resolve_web_asset(table, ""));
  EXPECT_FALSE(resolve_web_asset(table, "/"));
  EXPECT_TRUE(resolve_web_asset(table, "assets/app.js"));
}

TEST(AssetTable, ExactKeysOnly) {
  TestTable t;
  t.add_file("/index.html", "page");
  AssetTable table = t.table();
  EXPECT_TRUE(table.get("/index.html"));
  for (const char* key : {"index.html", "/INDEX.HTML", "/index.html/", "/index.htm", ""})
    EXPECT_FALSE(table.get(key)) << key;
}

TEST(AssetTable, BrokenStreamsCountAsMissing) {
  std::vector<uint8_t> good = compress(bytes_of("console.log('hello');"));
  std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0x00);
  std::vector<uint8_t> garbage = bytes_of("this is not brotli at all, not even close");

  TestTable t;
  t.add_file("/index.html", "page");
  t.add("/good.js", good);
  t.add("/truncated.js", truncated);
  t.add("/trailing.js", trailing);
  t.add("/garbage.js", garbage);
  t.add("/empty.js", {});
  t.add_file("/garbage.js.html", "next candidate");
  AssetTable table = t.table();

  EXPECT_EQ(text_of(table.get("/good.js")), "console.log('hello');");
  for (const char* key : {"/truncated.js", "/trailing.js", "/garbage.js", "/empty.js"})
    EXPECT_FALSE(table.get(key)) << key;
  // A stream that does not decompress falls through to the next candidate.
  EXPECT_EQ(resolve_web_asset(table, "/garbage.js")->key, "/garbage.js.html");
  EXPECT_EQ(resolve_web_asset(table, "/truncated.js")->key, "/index.html");
}

TEST(AssetTable, LargeAndIncompressibleFilesDecodeWhole) {
  std::mt19937 random(7);
  std::vector<uint8_t> noise(300000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> empty;
  TestTable t;
  t.add("/noise.png", compress(noise));
  t.add("/empty.txt", compress(empty));
  AssetTable table = t.table();
  EXPECT_GT(t.stored[0].size(), noise.size());  // compression gains nothing, stored all the same
  EXPECT_EQ(table.get("/noise.png"), noise);
  EXPECT_EQ(table.get("/empty.txt"), empty);
  EXPECT_EQ(resolve_web_asset(table, "/noise.png")->mime_type, "image/png");
}

TEST(WebAssetMimeType, ByExtension) {
  EXPECT_EQ(web_asset_mime_type("/index.html"), "text/html");
  EXPECT_EQ(web_asset_mime_type("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(web_asset_mime_type("/assets/index-x.css"), "text/css");
  EXPECT_EQ(web_asset_mime_type("/assets/logo.png"), "image/png");
  EXPECT_EQ(web_asset_mime_type("/assets/LOGO.PNG"), "image/png");
  EXPECT_EQ(web_asset_mime_type("/navigation-entrypoints.json"), "application/json");
  EXPECT_EQ(web_asset_mime_type("/blob"), "application/octet-stream");
  EXPECT_EQ(web_asset_mime_type("/dir.js/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace orvix::app
