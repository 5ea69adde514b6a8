// Build-time generator of the embedded web-asset table: compresses every file of the web UI's
// build folder into one Brotli stream and writes a C++ source that defines
// orvix::app::embedded_web_assets() over them, keyed "/" + the file's path in the folder.
// The output is only rewritten when its content changes, so an unchanged UI rebuilds nothing.
//
//   orvix_embed_assets UI_BUILD_DIR OUTPUT.cc
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string key;
  std::string bytes;
  std::string stored;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  std::exit(1);
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string compress(const std::string& bytes, const std::string& key) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    fail("cannot compress " + key);
  out.resize(size);

  // Check the stream decodes to the file before it goes into the executable.
  std::string back(bytes.size(), '\0');
  size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &back_size,
                              reinterpret_cast<uint8_t*>(back.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != bytes.size() || back != bytes)
    fail("compressed stream of " + key + " does not round-trip");
  return out;
}

std::string base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

// "'sha256-...'" of each inline script (a <script> element without src) of a page.
void inline_script_hashes(const std::string& html, std::set<std::string>& hashes) {
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    size_t tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = lower.substr(pos, tag_end - pos);
    size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src") == std::string::npos) {
      std::string body = html.substr(tag_end + 1, close - tag_end - 1);
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int digest_size = 0;
      if (!EVP_Digest(body.data(), body.size(), digest, &digest_size, EVP_sha256(), nullptr))
        fail("sha256 failed");
      hashes.insert("'sha256-" + base64(digest, digest_size) + "'");
    }
    pos = close;
  }
}

std::string cxx_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s UI_BUILD_DIR OUTPUT.cc\n", argv[0]);
    return 2;
  }
  fs::path dist = argv[1];
  fs::path output = argv[2];
  if (!fs::is_directory(dist)) fail(dist.string() + " is not a folder");

  std::vector<Asset> assets;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    Asset asset;
    asset.key = "/" + entry.path().lexically_relative(dist).generic_string();
    asset.bytes = read_all(entry.path());
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
  if (std::none_of(assets.begin(), assets.end(), [](const Asset& a) { return a.key == "/index.html"; }))
    fail(dist.string() + " holds no index.html");

  std::set<std::string> hashes;
  for (auto& asset : assets) {
    asset.stored = compress(asset.bytes, asset.key);
    if (asset.key.ends_with(".html")) inline_script_hashes(asset.bytes, hashes);
  }

  std::ostringstream cc;
  cc << "// Generated by tools/embed_assets.cc from the web UI's build; do not edit.\n"
        "#include <cstdint>\n#include <string_view>\n\n#include \"app/web_assets.h\"\n\n"
        "namespace orvix::app {\nnamespace {\n\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    cc << "// " << assets[i].key << ": " << assets[i].bytes.size() << " bytes, stored "
       << assets[i].stored.size() << "\n";
    cc << "alignas(16) constexpr uint8_t kStored" << i << "[] = {";
    const std::string& stored = assets[i].stored;
    for (size_t j = 0; j < stored.size(); ++j) {
      if (j % 24 == 0) cc << "\n   ";
      cc << ' ' << static_cast<unsigned>(static_cast<unsigned char>(stored[j])) << ',';
    }
    cc << "\n};\n\n";
  }
  cc << "constexpr EmbeddedAsset kAssets[] = {\n";
  for (size_t i = 0; i < assets.size(); ++i)
    cc << "    {" << cxx_string(assets[i].key) << ", {kStored" << i << ", sizeof kStored" << i << "}},\n";
  cc << "};\n\n";
  cc << "constexpr std::string_view kCspHashes[] = {\n";
  for (const auto& hash : hashes) cc << "    " << cxx_string(hash) << ",\n";
  if (hashes.empty()) cc << "    \"\",\n";
  cc << "};\n\n}  // namespace\n\n";
  cc << "const AssetTable& embedded_web_assets() {\n"
        "  static const AssetTable table{kAssets, std::span<const std::string_view>(kCspHashes, "
     << hashes.size()
     << ")};\n"
        "  return table;\n}\n\n}  // namespace orvix::app\n";

  std::string text = cc.str();
  std::error_code ignored;
  if (fs::exists(output, ignored) && read_all(output) == text) return 0;
  fs::create_directories(output.parent_path(), ignored);
  fs::path temp = output;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("cannot write " + temp.string());
  }
  fs::rename(temp, output);
  return 0;
}
