#include "app/web_assets.h"

#include <brotli/decode.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/files.h"
#include "base/unicode.h"

namespace orvix::app {

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  constexpr size_t kStep = 4096;
  std::vector<uint8_t> out;
  out.reserve(stored.size());
  std::array<uint8_t, kStep> chunk;
  size_t offset = 0;
  for (;;) {
    size_t in_step = std::min(kStep, stored.size() - offset);
    size_t available_in = in_step;
    const uint8_t* next_in = stored.data() + offset;
    BrotliDecoderResult result;
    do {
      size_t available_out = chunk.size();
      uint8_t* next_out = chunk.data();
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                             nullptr);
      out.insert(out.end(), chunk.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    offset += in_step - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not one whole stream.
      if (offset != stored.size()) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Needs more input: a truncated stream when there is none left.
    if (offset == stored.size()) return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> AssetTable::get(std::string_view key) const {
  for (const auto& entry : entries_)
    if (entry.key == key) return brotli_decompress(entry.stored);
  return std::nullopt;
}

size_t AssetTable::stored_size() const {
  size_t total = 0;
  for (const auto& entry : entries_) total += entry.stored.size();
  return total;
}

std::string_view web_asset_mime_type(std::string_view key) {
  struct Kind {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},         {".png", "image/png"},      {".svg", "image/svg+xml"},
      {".json", "application/json"}, {".ico", "image/x-icon"},  {".webp", "image/webp"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},    {".woff2", "font/woff2"},
      {".woff", "font/woff"},       {".txt", "text/plain"},     {".wasm", "application/wasm"},
      {".map", "application/json"},
  };
  size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension = base::ascii_lower(name.substr(dot));
    for (const auto& kind : kKinds)
      if (kind.extension == extension) return kind.mime;
  }
  return "application/octet-stream";
}

namespace {

std::string as_key(std::string_view candidate) {
  if (candidate.starts_with('/')) return std::string(candidate);
  return "/" + std::string(candidate);
}

}  // namespace

std::optional<WebAsset> resolve_web_asset(const AssetTable& table, std::string_view request_path) {
  return resolve_web_asset(table, request_path, false);
}

namespace {

const EmbeddedAsset* find_entry(const AssetTable& table, std::string_view key) {
  for (const auto& entry : table.entries())
    if (entry.key == key) return &entry;
  return nullptr;
}

// Whether the stored stream decompresses. The embedded table is immutable for the life of the
// process, so its answers are kept; any other table is asked each time.
bool stream_decodes(const AssetTable& table, const EmbeddedAsset& entry) {
  if (&table != &embedded_web_assets()) return brotli_decompress(entry.stored).has_value();
  static std::mutex mutex;
  static std::map<std::pair<const uint8_t*, size_t>, bool> known;
  const auto id = std::make_pair(entry.stored.data(), entry.stored.size());
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (auto found = known.find(id); found != known.end()) return found->second;
  }
  const bool decodes = brotli_decompress(entry.stored).has_value();
  std::lock_guard<std::mutex> hold(mutex);
  known[id] = decodes;
  return decodes;
}

}  // namespace

std::optional<WebAsset> resolve_web_asset(const AssetTable& table, std::string_view request_path, bool brotli_ok) {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = base::utf8_lossy(base::percent_decoded(path));
  std::string p;
  if (decoded.empty()) {
    p = "index.html";
  } else {
    p = decoded.starts_with('/') ? decoded.substr(1) : decoded;
  }
  const std::string candidates[] = {p, p + ".html", p + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    std::string key = as_key(candidate);
    std::string mime(web_asset_mime_type(key));
    if (brotli_ok && mime != "text/html") {
      const EmbeddedAsset* entry = find_entry(table, key);
      if (entry == nullptr || !stream_decodes(table, *entry)) continue;
      return WebAsset{std::move(key), std::move(mime), {entry->stored.begin(), entry->stored.end()}, true};
    }
    if (auto bytes = table.get(key)) {
      return WebAsset{std::move(key), std::move(mime), std::move(*bytes)};
    }
  }
  return std::nullopt;
}

}  // namespace orvix::app
