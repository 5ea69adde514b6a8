// Private temporary folders: made by mkdtemp (mode 0700, a name nobody else can have taken) and
// removed, with everything in them, when their owner goes, whether the work succeeded or not.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvix::base {

class TempFolder {
 public:
  // A new folder "<parent>/<prefix>XXXXXX"; the error is the system's text with its number.
  static std::expected<TempFolder, std::string> create(const std::filesystem::path& parent, std::string_view prefix);

  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }
  // Keeps the folder: it is no longer removed (after it was renamed into place, for example).
  void keep() { path_.clear(); }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();
  std::filesystem::path path_;
};

}  // namespace orvix::base
