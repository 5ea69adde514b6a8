// Writes .tar.bz2 archives for the tests with libarchive, any member the tests need: ordinary
// files and folders, links, devices, setuid bits, absolute and climbing names.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvix::testing {

struct TarMember {
  enum class Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo };
  std::string path;
  Kind kind = Kind::File;
  std::string content;
  mode_t mode = 0644;
  std::string link;  // Symlink: the target; Hardlink: the member linked to

  static TarMember file(std::string path, std::string content, mode_t mode = 0644) {
    return {std::move(path), Kind::File, std::move(content), mode, {}};
  }
  static TarMember dir(std::string path) { return {std::move(path), Kind::Dir, {}, 0755, {}}; }
  static TarMember symlink(std::string path, std::string target) {
    return {std::move(path), Kind::Symlink, {}, 0777, std::move(target)};
  }
  static TarMember hardlink(std::string path, std::string target) {
    return {std::move(path), Kind::Hardlink, {}, 0644, std::move(target)};
  }
  static TarMember char_device(std::string path) { return {std::move(path), Kind::CharDevice, {}, 0666, {}}; }
  static TarMember fifo(std::string path) { return {std::move(path), Kind::Fifo, {}, 0644, {}}; }
};

inline void write_tar_bz2(const std::filesystem::path& out, const std::vector<TarMember>& members) {
  struct archive* writer = archive_write_new();
  const auto check = [writer](int status) {
    if (status < ARCHIVE_WARN) {
      const std::string why = archive_error_string(writer) ? archive_error_string(writer) : "archive error";
      archive_write_free(writer);
      throw std::runtime_error(why);
    }
  };
  check(archive_write_add_filter_bzip2(writer));
  check(archive_write_set_format_pax_restricted(writer));
  check(archive_write_open_filename(writer, out.c_str()));
  for (const auto& member : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.path.c_str());
    archive_entry_set_perm(entry, member.mode);
    archive_entry_set_size(entry, 0);
    switch (member.kind) {
      case TarMember::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(member.content.size()));
        break;
      case TarMember::Kind::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarMember::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, member.link.c_str());
        break;
      case TarMember::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, member.link.c_str());
        break;
      case TarMember::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case TarMember::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    check(archive_write_header(writer, entry));
    if (member.kind == TarMember::Kind::File && !member.content.empty()) {
      archive_write_data(writer, member.content.data(), member.content.size());
    }
    archive_entry_free(entry);
  }
  check(archive_write_close(writer));
  archive_write_free(writer);
}

}  // namespace orvix::testing
