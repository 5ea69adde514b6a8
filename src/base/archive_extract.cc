#include "base/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/unique_fd.h"

namespace orvix::base {

namespace fs = std::filesystem;

namespace {

using Result = std::expected<void, ExtractError>;

// Every member takes at least a block on disk, whatever its size says.
constexpr uint64_t kMemberMinBytes = 4096;
// While a member is written, the free space is looked at again after this much.
constexpr uint64_t kFreeSpaceCheckBytes = 16 << 20;

struct ArchiveCloser {
  void operator()(struct archive* handle) const { archive_read_free(handle); }
};

std::unexpected<ExtractError> refuse(std::string reason, std::string_view member = {}) {
  return std::unexpected(ExtractError{ExtractError::Kind::Refused, std::move(reason), std::string(member)});
}

// A failed system call; a full disk is told apart.
std::unexpected<ExtractError> os_failure(int error, std::string_view member = {}) {
  const auto kind = error == ENOSPC || error == EDQUOT ? ExtractError::Kind::NoSpace : ExtractError::Kind::Refused;
  return std::unexpected(ExtractError{kind, os_error_text(error), std::string(member)});
}

std::string reader_error(struct archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? std::string(text) : std::string("unreadable archive");
}

// What the entries have taken so far, against the limits.
class Budget {
 public:
  Budget(const ExtractLimits& limits, int root) : limits_(limits), root_(root) {}

  // One more entry (a member, or a folder its name implies) of `bytes`, at least a block: refused
  // beyond the limits, or when the disk would get too full for it.
  Result take_entry(uint64_t bytes, std::string_view member) {
    if (entries_ >= limits_.max_entries) {
      return std::unexpected(ExtractError{ExtractError::Kind::TooManyEntries,
                                          fmt::format("archive makes more than {} entries", limits_.max_entries),
                                          std::string(member)});
    }
    ++entries_;
    if (auto taken = take(std::max(bytes, kMemberMinBytes), member); !taken) return taken;
    return check_room(bytes, member, true);
  }

  // Takes `bytes` more for the member; refused beyond the total.
  Result take(uint64_t bytes, std::string_view member) {
    if (bytes > limits_.max_total_bytes - used_) {
      return std::unexpected(ExtractError{ExtractError::Kind::TooLarge,
                                          fmt::format("archive unpacks to more than {} bytes", limits_.max_total_bytes),
                                          std::string(member)});
    }
    used_ += bytes;
    unchecked_ += bytes;
    return {};
  }

  // Before each entry (room for `bytes` and one inode), and after every kFreeSpaceCheckBytes
  // written into a file.
  Result check_room(uint64_t bytes, std::string_view member, bool force) {
    if (limits_.keep_free_bytes == 0 && limits_.keep_free_inodes == 0) return {};
    if (!force && unchecked_ < kFreeSpaceCheckBytes) return {};
    unchecked_ = 0;
    struct statvfs info {};
    if (::fstatvfs(root_, &info) != 0) return os_failure(errno, member);
    const uint64_t available = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    if (limits_.keep_free_bytes > 0 &&
        (available < limits_.keep_free_bytes || available - limits_.keep_free_bytes < bytes)) {
      return std::unexpected(ExtractError{ExtractError::Kind::NoSpace,
                                          fmt::format("not enough free disk space ({} bytes free)", available),
                                          std::string(member)});
    }
    // Some file systems make inodes as they go and report none at all.
    const uint64_t inodes = static_cast<uint64_t>(info.f_favail);
    if (limits_.keep_free_inodes > 0 && info.f_files > 0 && force && inodes <= limits_.keep_free_inodes) {
      return std::unexpected(ExtractError{ExtractError::Kind::NoInodes,
                                          fmt::format("not enough free inodes ({} free)", inodes),
                                          std::string(member)});
    }
    return {};
  }

 private:
  const ExtractLimits& limits_;
  int root_;
  uint64_t used_ = 0;
  uint64_t unchecked_ = 0;
  uint64_t entries_ = 0;
};

// The member's path as components below the folder: "." and empty parts dropped; absolute paths,
// ".." and names deeper or longer than any real archive needs refused.
std::expected<std::vector<std::string>, ExtractError> member_parts(std::string_view name) {
  if (name.empty()) return refuse("archive member without a name");
  if (name.front() == '/') return refuse("archive member with an absolute path", name);
  const auto too_deep = [name](std::string reason) {
    return std::unexpected(ExtractError{ExtractError::Kind::TooDeep, std::move(reason), std::string(name)});
  };
  if (name.size() > kMaxMemberNameBytes) {
    return too_deep(fmt::format("archive member name longer than {} bytes", kMaxMemberNameBytes));
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return refuse("archive member leaving the folder", name);
    if (!part.empty() && part != ".") {
      if (parts.size() == kMaxMemberDepth) {
        return too_deep(fmt::format("archive member nested more than {} levels deep", kMaxMemberDepth));
      }
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

// The symbolic links unpacked so far, in a tree of the folders that hold them, so that a link's
// target can be resolved by name as the kernel would resolve it, through the links laid down
// before it, whether or not anything exists at its end. Nothing else needs to be known: other
// members never change where a name leads, and none is written through a link.
class LinkTree {
 public:
  struct Node {
    Node* parent = nullptr;
    std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
    bool link = false;
    std::string target;
    std::string member;  // the link's name as the archive gives it
  };

  enum class Resolution { Inside, Leaves, Loops };

  LinkTree() = default;
  LinkTree(const LinkTree&) = delete;
  LinkTree& operator=(const LinkTree&) = delete;
  // Taken apart without recursion: a link may sit thousands of folders deep.
  ~LinkTree() {
    std::vector<std::unique_ptr<Node>> pending;
    for (auto& entry : root_.children) pending.push_back(std::move(entry.second));
    while (!pending.empty()) {
      std::unique_ptr<Node> node = std::move(pending.back());
      pending.pop_back();
      for (auto& entry : node->children) pending.push_back(std::move(entry.second));
    }
  }

  // The folder node of the member named by `parts`, made as needed.
  Node* folder_of(const std::vector<std::string>& parts) {
    Node* node = &root_;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      auto& child = node->children[parts[i]];
      if (!child) {
        child = std::make_unique<Node>();
        child->parent = node;
      }
      node = child.get();
    }
    return node;
  }

  void add_link(const std::vector<std::string>& parts, std::string_view target, std::string_view member) {
    Node* folder = folder_of(parts);
    auto& child = folder->children[parts.back()];
    if (!child) {
      child = std::make_unique<Node>();
      child->parent = folder;
    }
    child->link = true;
    child->target = target;
    child->member = member;
  }

  // A member that is no link took the place of whatever had the name.
  void replaced(const std::vector<std::string>& parts) {
    Node* node = &root_;
    for (const auto& part : parts) {
      const auto found = node->children.find(part);
      if (found == node->children.end()) return;
      node = found->second.get();
    }
    node->link = false;
    node->target.clear();
  }

  // Where `target`, read from `folder`, leads: every link on the way followed, as many as the
  // kernel follows in one lookup. Names the tree does not hold are folders or files that no link
  // can change, or nothing at all; ".." climbs out of them by name.
  static Resolution resolve(const Node* folder, std::string_view target) {
    constexpr int kMostLinksFollowed = 40;  // the kernel's own limit
    if (target.empty() || target.front() == '/') return Resolution::Leaves;
    const Node* node = folder;
    size_t beyond = 0;  // names below `node` that the tree does not hold
    int followed = 0;
    std::vector<std::string_view> pending;  // the names still to walk, the next one last
    const auto push = [&pending](std::string_view path) {
      const size_t from = pending.size();
      size_t start = 0;
      while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") pending.push_back(part);
        start = end + 1;
      }
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(from), pending.end());
    };
    push(target);
    while (!pending.empty()) {
      const std::string_view part = pending.back();
      pending.pop_back();
      if (part == "..") {
        if (beyond > 0) {
          --beyond;
        } else if (node->parent == nullptr) {
          return Resolution::Leaves;
        } else {
          node = node->parent;
        }
        continue;
      }
      if (beyond > 0) {
        ++beyond;
        continue;
      }
      const auto found = node->children.find(part);
      if (found == node->children.end()) {
        beyond = 1;
        continue;
      }
      const Node* child = found->second.get();
      if (!child->link) {
        node = child;
        continue;
      }
      // The link's target, from the link's own folder (where `node` is), in place of its name.
      if (++followed > kMostLinksFollowed) return Resolution::Loops;
      if (child->target.empty() || child->target.front() == '/') return Resolution::Leaves;
      push(child->target);
    }
    return Resolution::Inside;
  }

  // A later link can change where an earlier one leads, so once all are in place each is resolved
  // again. Returns the first that does not stay inside.
  std::optional<std::pair<const Node*, Resolution>> first_not_inside() const {
    std::vector<const Node*> stack{&root_};
    while (!stack.empty()) {
      const Node* node = stack.back();
      stack.pop_back();
      if (node->link) {
        const Resolution where = resolve(node->parent, node->target);
        if (where != Resolution::Inside) return std::pair{node, where};
      }
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(it->second.get());
    }
    return std::nullopt;
  }

 private:
  Node root_;
};

std::unexpected<ExtractError> refuse_link(LinkTree::Resolution where, std::string_view member) {
  return refuse(where == LinkTree::Resolution::Loops ? "archive links that loop" : "archive link leaving the folder",
                member);
}

// Opens the folder named by `parts` below `root`, never through a symbolic link (O_NOFOLLOW on
// every step). With a budget, missing folders are made, each charged to it first.
std::expected<UniqueFd, ExtractError> open_folder(int root, const std::vector<std::string>& parts, size_t count,
                                                  Budget* budget, std::string_view member) {
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return os_failure(errno, member);
  for (size_t i = 0; i < count; ++i) {
    const char* name = parts[i].c_str();
    UniqueFd next(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid() && errno == ENOENT && budget != nullptr) {
      if (auto taken = budget->take_entry(0, member); !taken) return std::unexpected(taken.error());
      if (::mkdirat(current.get(), name, 0700) != 0 && errno != EEXIST) return os_failure(errno, member);
      next = UniqueFd(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next.valid()) {
      if (errno == ELOOP || errno == ENOTDIR) return refuse("archive member would be written through a link", member);
      return os_failure(errno, member);
    }
    current = std::move(next);
  }
  return current;
}

// Makes room for a new entry: an earlier member of the same name (not a folder) is replaced.
Result clear_name(int folder, const std::string& name, std::string_view member) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return os_failure(errno, member);
  }
  if (S_ISDIR(info.st_mode)) return refuse("archive member would replace a folder", member);
  if (::unlinkat(folder, name.c_str(), 0) != 0) return os_failure(errno, member);
  return {};
}

// The member's declared size was taken with its entry.
Result write_regular(struct archive* reader, int folder, const std::string& name, mode_t mode, la_int64_t size,
                     std::string_view member, Budget& budget) {
  const uint64_t declared = size > 0 ? static_cast<uint64_t>(size) : 0;
  if (auto cleared = clear_name(folder, name, member); !cleared) return cleared;
  const mode_t file_mode = (mode & 0111) != 0 ? 0700 : 0600;
  UniqueFd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
  if (!out.valid()) return os_failure(errno, member);
  const void* block = nullptr;
  size_t length = 0;
  la_int64_t offset = 0;
  uint64_t end = std::max(declared, kMemberMinBytes);  // what the budget holds for this member
  for (;;) {
    const int status = archive_read_data_block(reader, &block, &length, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return refuse(reader_error(reader), member);
    // Data beyond the declared size (a member without one) is taken as it comes.
    const uint64_t block_end = static_cast<uint64_t>(std::max<la_int64_t>(offset, 0)) + length;
    if (block_end > end) {
      if (auto taken = budget.take(block_end - end, member); !taken) return taken;
      end = block_end;
    }
    if (auto room = budget.check_room(0, member, false); !room) return room;
    const char* bytes = static_cast<const char*>(block);
    size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pwrite(out.get(), bytes + done, length - done, static_cast<off_t>(offset) + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_failure(errno, member);
      }
      done += static_cast<size_t>(n);
    }
  }
  // A sparse member may end in a hole that no block covers.
  if (size > 0 && ::ftruncate(out.get(), static_cast<off_t>(size)) != 0) return os_failure(errno, member);
  ::fchmod(out.get(), file_mode);
  return {};
}

Result write_member(struct archive* reader, struct archive_entry* entry, int root, Budget& budget, LinkTree& links) {
  const char* raw_name = archive_entry_pathname(entry);
  if (raw_name == nullptr) return refuse("archive member without a readable name");
  const std::string_view member = raw_name;
  auto parts = member_parts(member);
  if (!parts) return std::unexpected(parts.error());
  const mode_t mode = archive_entry_mode(entry);
  if ((mode & (S_ISUID | S_ISGID)) != 0) return refuse("archive member with a setuid or setgid bit", member);
  if (parts->empty()) return {};  // the archive's own top folder, "./"
  // The member is charged before anything of it is made, its declared size up front so that one
  // too large is refused before it is written; the folders it implies are charged as they are made.
  const bool regular = archive_entry_hardlink(entry) == nullptr && archive_entry_filetype(entry) == AE_IFREG;
  const la_int64_t size = regular && archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  if (auto taken = budget.take_entry(size > 0 ? static_cast<uint64_t>(size) : 0, member); !taken) return taken;

  const std::string& name = parts->back();
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    auto target = member_parts(hardlink);
    if (!target || target->empty()) return refuse("archive hard link leaving the folder", member);
    auto target_folder = open_folder(root, *target, target->size() - 1, nullptr, member);
    if (!target_folder) return std::unexpected(target_folder.error());
    struct stat info {};
    if (::fstatat(target_folder->get(), target->back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      return refuse("archive hard link to something other than an unpacked file", member);
    }
    auto folder = open_folder(root, *parts, parts->size() - 1, &budget, member);
    if (!folder) return std::unexpected(folder.error());
    if (auto cleared = clear_name(folder->get(), name, member); !cleared) return cleared;
    if (::linkat(target_folder->get(), target->back().c_str(), folder->get(), name.c_str(), 0) != 0) {
      return os_failure(errno, member);
    }
    links.replaced(*parts);
    return {};
  }

  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR: {
      auto parent = open_folder(root, *parts, parts->size() - 1, &budget, member);
      if (!parent) return std::unexpected(parent.error());
      if (::mkdirat(parent->get(), name.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno, member);
      // Only a folder may stand at the name, not a link to one.
      auto folder = open_folder(parent->get(), {name}, 1, nullptr, member);
      if (!folder) return std::unexpected(folder.error());
      return {};
    }
    case AE_IFREG: {
      auto folder = open_folder(root, *parts, parts->size() - 1, &budget, member);
      if (!folder) return std::unexpected(folder.error());
      if (auto written = write_regular(reader, folder->get(), name, mode, size, member, budget); !written) return written;
      links.replaced(*parts);
      return {};
    }
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr) return refuse("archive link leaving the folder", member);
      auto folder = open_folder(root, *parts, parts->size() - 1, &budget, member);
      if (!folder) return std::unexpected(folder.error());
      if (const auto where = LinkTree::resolve(links.folder_of(*parts), target); where != LinkTree::Resolution::Inside) {
        return refuse_link(where, member);
      }
      if (auto cleared = clear_name(folder->get(), name, member); !cleared) return cleared;
      if (::symlinkat(target, folder->get(), name.c_str()) != 0) return os_failure(errno, member);
      links.add_link(*parts, target, member);
      return {};
    }
    default:
      return refuse("archive member that is a device, fifo or socket", member);
  }
}

}  // namespace

Result extract_archive_into(const fs::path& archive, const fs::path& dir, const ExtractLimits& limits) {
  std::unique_ptr<struct archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) return refuse("cannot start the archive reader");
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archive.c_str(), 65536) != ARCHIVE_OK) {
    return refuse(reader_error(reader.get()));
  }
  UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return os_failure(errno);
  Budget budget(limits, root.get());

  LinkTree links;
  struct archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return refuse(reader_error(reader.get()));
    if (auto written = write_member(reader.get(), entry, root.get(), budget, links); !written) return written;
  }
  if (const auto stray = links.first_not_inside()) return refuse_link(stray->second, stray->first->member);
  return {};
}

}  // namespace orvix::base
