// The web UI's files stored inside the executable: each file one Brotli stream under its path
// key ("/index.html", "/assets/..."), decompressed anew on every lookup. The table itself is
// generated at build time from the UI's build output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::app {

struct EmbeddedAsset {
  std::string_view key;               // "/" + path inside the UI's build folder
  std::span<const uint8_t> stored;    // the whole file as one Brotli stream
};

class AssetTable {
 public:
  AssetTable(std::span<const EmbeddedAsset> entries, std::span<const std::string_view> csp_hashes)
      : entries_(entries), csp_hashes_(csp_hashes) {}

  // The decompressed file under exactly this key, in a new buffer; none when the key is unknown
  // or its stream does not decompress.
  std::optional<std::vector<uint8_t>> get(std::string_view key) const;

  std::span<const EmbeddedAsset> entries() const { return entries_; }
  // "'sha256-...'" of each inline script of the pages; no policy uses them.
  std::span<const std::string_view> csp_hashes() const { return csp_hashes_; }
  size_t stored_size() const;

 private:
  std::span<const EmbeddedAsset> entries_;
  std::span<const std::string_view> csp_hashes_;
};

// The table compiled into this executable.
const AssetTable& embedded_web_assets();

// Decompresses one whole Brotli stream; none when it is malformed, truncated or followed by
// other bytes.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stored);

// The content type of a key, by its extension ("text/html", "text/javascript", ...).
std::string_view web_asset_mime_type(std::string_view key);

struct WebAsset {
  std::string key;  // the key that answered
  std::string mime_type;
  std::vector<uint8_t> bytes;  // the file, or with `brotli` set its stored Brotli stream
  bool brotli = false;
};

// Resolves a request's URL path (no query, no fragment) to a file: one trailing "/" dropped,
// percent-decoded, then the candidates P, P + ".html", P + "/index.html" and "index.html" in
// turn. The empty path is the page. None when no candidate yields a file.
std::optional<WebAsset> resolve_web_asset(const AssetTable& table, std::string_view request_path);

// The same choice of file, for a client that takes Brotli-encoded answers when `brotli_ok`: then
// a file other than a page (text/html) comes as its stored stream, unchanged, without being
// decompressed. Whether a stream decompresses is found out once per entry.
std::optional<WebAsset> resolve_web_asset(const AssetTable& table, std::string_view request_path, bool brotli_ok);

}  // namespace orvix::app
