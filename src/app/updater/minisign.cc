#include "app/updater/minisign.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/files.h"

namespace orvix::app::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kLargestWholeFile = size_t{1} << 30;

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(const std::array<uint8_t, 32>& public_key, std::string_view message,
                    const std::array<uint8_t, 64>& signature) {
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
              &EVP_PKEY_free);
  if (!key) return false;
  MdCtxPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::expected<std::string, std::string> blake2b512_file(const std::filesystem::path& file) {
  auto in = base::open_regular_file(file);
  if (!in) return std::unexpected("cannot read " + file.string());
  MdCtxPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1) {
    return std::unexpected(std::string("BLAKE2b-512 is not available"));
  }
  std::vector<char> buffer(1 << 16);
  while (true) {
    const ssize_t got = ::read(in->get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected("cannot read " + file.string());
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1) {
      return std::unexpected(std::string("hashing failed"));
    }
  }
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1) {
    return std::unexpected(std::string("hashing failed"));
  }
  digest.resize(length);
  return digest;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file) {
  auto bytes = base::read_regular_file(file, kLargestWholeFile);
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind == base::ReadFailure::Kind::kTooLarge) {
    return std::unexpected(std::string("the file is too large for a legacy signature"));
  }
  return std::unexpected("cannot read " + file.string());
}

}  // namespace

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 4) return std::unexpected(std::string("the signature is not a minisign signature file"));
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("the signature has no untrusted comment line"));
  }
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string("the signature has no trusted comment line"));
  }
  auto raw = base::base64_decode(lines[1]);
  if (!raw || raw->size() != 74) return std::unexpected(std::string("the signature line is malformed"));
  MinisignSignature signature;
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm == "Ed") {
    signature.prehashed = false;
  } else {
    return std::unexpected(std::string("the signature uses an unknown algorithm"));
  }
  std::copy(raw->begin() + 2, raw->begin() + 10, signature.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base::base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string("the global signature is malformed"));
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  return signature;
}

std::expected<void, std::string> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                      const std::filesystem::path& file) {
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("the signature was made with another key"));
  }
  auto message = signature.prehashed ? blake2b512_file(file) : read_whole_file(file);
  if (!message) return std::unexpected(message.error());
  if (!ed25519_verify(key.ed25519, *message, signature.signature)) {
    return std::unexpected(std::string("the signature does not match the file"));
  }
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (!ed25519_verify(key.ed25519, global, signature.global_signature)) {
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  }
  return {};
}

}  // namespace orvix::app::updater
