// SHA-256 through OpenSSL: a running digest for streamed data and a whole-file digest.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace orvix::base {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far as 64 lower-case hexadecimal characters; the digest
  // starts afresh afterwards.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the file `buffer_size` bytes at a time; an open or read failure gives the system's
// description with its number ("No such file or directory (os error 2)").
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path,
                                                        std::size_t buffer_size = 65536);

}  // namespace orvix::base
