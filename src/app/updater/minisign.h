// Minisign signatures (Ed25519): reading a ".minisig" file and checking it against a public key,
// as the release process makes them with `minisign -S`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_context.h"

namespace orvix::app::updater {

struct MinisignSignature {
  // "ED": the signature covers the BLAKE2b-512 digest of the file; "Ed": the file itself.
  bool prehashed = true;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  // The text after "trusted comment: ", covered by the global signature.
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The four lines of a signature file: untrusted comment, signature, trusted comment, global
// signature (a final line feed is optional).
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text);

// Checks the key id, the file's signature and the global signature over the signature and the
// trusted comment. Reads the file in pieces ("Ed" signatures need it whole, up to 1 GiB).
std::expected<void, std::string> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                      const std::filesystem::path& file);

}  // namespace orvix::app::updater
