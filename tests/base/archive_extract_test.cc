#include "base/archive_extract.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/tar_maker.h"
#include "support/test_support.h"

namespace orvix::base {
namespace {

namespace fs = std::filesystem;
using orvix::testing::read_text;
using orvix::testing::TarMember;
using orvix::testing::TempDir;
using orvix::testing::write_tar_bz2;
using orvix::testing::write_text;

// Every path below the folder, relative, sorted.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// "{top}/d/d/…/f": `levels` components in all.
std::string deep_name(const std::string& top, size_t levels) {
  std::string name = top;
  for (size_t i = 2; i < levels; ++i) name += "/d";
  return name + "/f";
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

class ArchiveExtractTest : public ::testing::Test {
 protected:
  ArchiveExtractTest() {
    fs::create_directories(into_);
    write_text(work_.path() / "outside.txt", "secret");
  }

  std::expected<void, ExtractError> extract(const std::vector<TarMember>& members, const ExtractLimits& limits = {}) {
    write_tar_bz2(archive_, members);
    return extract_archive_into(archive_, into_, limits);
  }

  // Beside the extraction folder there is only what the test put there.
  void expect_nothing_written_outside() {
    EXPECT_EQ(tree(work_.path()).size(), tree(into_).size() + 3) << "work: " << ::testing::PrintToString(tree(work_.path()));
    EXPECT_EQ(read_text(work_.path() / "outside.txt"), "secret");
    EXPECT_FALSE(fs::exists("/tmp/orvix-archive-test-absolute"));
  }

  TempDir work_;
  const fs::path archive_ = work_.path() / "a.tar.bz2";
  const fs::path into_ = work_.path() / "into";
};

TEST_F(ArchiveExtractTest, UnpacksFoldersFilesAndLinksThatStayInside) {
  auto done = extract({TarMember::dir("pkg/"), TarMember::dir("pkg/bin"),
                       TarMember::file("pkg/bin/tool", "#!/bin/sh\n", 0755),
                       TarMember::file("pkg/lib/libfoo.so.1.2", std::string(200000, 'x')),
                       TarMember::symlink("pkg/lib/libfoo.so", "libfoo.so.1.2"),
                       TarMember::symlink("pkg/bin/lib", "../lib"), TarMember::hardlink("pkg/copy", "pkg/bin/tool"),
                       TarMember::file("./pkg/readme", "hello", 0664)});
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(tree(into_), (std::vector<std::string>{"pkg", "pkg/bin", "pkg/bin/lib", "pkg/bin/tool", "pkg/copy",
                                                   "pkg/lib", "pkg/lib/libfoo.so", "pkg/lib/libfoo.so.1.2",
                                                   "pkg/readme"}));
  EXPECT_EQ(read_text(into_ / "pkg/lib/libfoo.so"), std::string(200000, 'x'));
  EXPECT_EQ(read_text(into_ / "pkg/copy"), "#!/bin/sh\n");
  // Executables 0700, other files 0600, folders 0700, whatever the archive said.
  EXPECT_EQ(mode_of(into_ / "pkg/bin/tool") & 07777, 0700u);
  EXPECT_EQ(mode_of(into_ / "pkg/readme") & 07777, 0600u);
  EXPECT_EQ(mode_of(into_ / "pkg/bin") & 07777, 0700u);
  EXPECT_TRUE(S_ISLNK(mode_of(into_ / "pkg/lib/libfoo.so")));
}

// Whether a link's target exists does not matter while it stays inside, through other links too;
// a file replacing a link leaves nothing of the link to follow.
TEST_F(ArchiveExtractTest, LinksThatStayInsideAreKeptWhateverTheirTargets) {
  auto done = extract({TarMember::symlink("pkg/lib/libfoo.so", "libfoo.so.1"), TarMember::symlink("d/l2", ".."),
                       TarMember::symlink("d/x/l1", "../l2/d/l2/pkg/missing"),
                       TarMember::symlink("d/x/l3", "../../d/x/../l2/d"), TarMember::symlink("e/up", ".."),
                       TarMember::file("e/up", "plain"), TarMember::symlink("e/x", "up/../y")});
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(fs::read_symlink(into_ / "d/x/l1"), "../l2/d/l2/pkg/missing");
  EXPECT_EQ(read_text(into_ / "e/up"), "plain");
}

TEST_F(ArchiveExtractTest, ALaterMemberOfTheSameNameReplacesTheEarlierOne) {
  auto done = extract({TarMember::file("a.txt", "first"), TarMember::file("a.txt", "second")});
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(read_text(into_ / "a.txt"), "second");
}

struct HostileCase {
  const char* name;
  std::vector<TarMember> members;
  const char* refusal;  // the start of the error text
};

class HostileArchive : public ArchiveExtractTest, public ::testing::WithParamInterface<HostileCase> {};

// Each archive starts with a harmless member, so a refusal also shows that what came before
// stays inside the folder for the caller to remove.
TEST_P(HostileArchive, IsRefusedWithNothingWrittenOutside) {
  std::vector<TarMember> members{TarMember::file("ok.txt", "fine")};
  for (const auto& member : GetParam().members) members.push_back(member);
  auto done = extract(members);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, ExtractError::Kind::Refused);
  EXPECT_EQ(done.error().reason, GetParam().refusal);
  EXPECT_FALSE(done.error().member.empty());
  EXPECT_TRUE(done.error().text().starts_with(GetParam().refusal)) << done.error().text();
  expect_nothing_written_outside();
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveExtract, HostileArchive,
    ::testing::Values(
        HostileCase{"DotDot", {TarMember::file("../evil.txt", "x")}, "archive member leaving the folder"},
        HostileCase{"DotDotInside", {TarMember::file("pkg/../../evil.txt", "x")}, "archive member leaving the folder"},
        HostileCase{"Absolute", {TarMember::file("/tmp/orvix-archive-test-absolute", "x")}, "archive member with an absolute path"},
        HostileCase{"AbsoluteLink", {TarMember::symlink("leak", "/etc/passwd")}, "archive link leaving the folder"},
        HostileCase{"ClimbingLink", {TarMember::symlink("pkg/leak", "../../outside.txt")}, "archive link leaving the folder"},
        // Each link stays inside by name; together they end outside.
        HostileCase{"ChainedLinks", {TarMember::symlink("here", "."), TarMember::symlink("up", "here/..")},
                    "archive link leaving the folder"},
        // Links resolve through the links laid down before them, whether or not the end exists.
        HostileCase{"ChainToAMissingTarget",
                    {TarMember::symlink("d/l2", ".."),
                     TarMember::symlink("d/x/y/z/l1", "../../../l2/d/l2/../../../../canary")},
                    "archive link leaving the folder"},
        // A later link can turn an earlier one outwards.
        HostileCase{"LinkTurnedOutwardsByALaterOne",
                    {TarMember::symlink("l1", "d/b/../../canary"), TarMember::symlink("d/b", "..")},
                    "archive link leaving the folder"},
        HostileCase{"LinksInALoop", {TarMember::symlink("a", "b/c"), TarMember::symlink("b", "a")}, "archive links that loop"},
        HostileCase{"WriteThroughLink",
                    {TarMember::symlink("sub", "."), TarMember::file("sub/x.txt", "x")},
                    "archive member would be written through a link"},
        HostileCase{"HardLinkOutside", {TarMember::hardlink("leak", "../outside.txt")}, "archive hard link leaving the folder"},
        HostileCase{"HardLinkToLink",
                    {TarMember::symlink("l", "ok.txt"), TarMember::hardlink("h", "l")},
                    "archive hard link to something other than an unpacked file"},
        HostileCase{"CharDevice", {TarMember::char_device("null")}, "archive member that is a device, fifo or socket"},
        HostileCase{"Fifo", {TarMember::fifo("pipe")}, "archive member that is a device, fifo or socket"},
        HostileCase{"Setuid", {TarMember::file("tool", "#!/bin/sh\n", 04755)}, "archive member with a setuid or setgid bit"},
        HostileCase{"Setgid", {TarMember::file("tool", "#!/bin/sh\n", 02755)}, "archive member with a setuid or setgid bit"}),
    [](const auto& info) { return std::string(info.param.name); });

// An archive may not unpack to more than its caller allows: a member's declared size is refused
// before anything of it is written, and members without data count a block each.
TEST_F(ArchiveExtractTest, AnArchiveLargerThanItsLimitIsStoppedNamingTheMember) {
  ExtractLimits limits;
  limits.max_total_bytes = 1 << 20;
  // Megabytes of zeros pack into a few hundred bytes.
  auto bomb = extract({TarMember::file("ok.txt", "fine"), TarMember::file("pkg/zeros.bin", std::string(4 << 20, '\0'))},
                      limits);
  ASSERT_FALSE(bomb);
  EXPECT_LT(fs::file_size(archive_), 2000u);
  EXPECT_EQ(bomb.error().kind, ExtractError::Kind::TooLarge);
  EXPECT_EQ(bomb.error().reason, "archive unpacks to more than 1048576 bytes");
  EXPECT_EQ(bomb.error().member, "pkg/zeros.bin");
  EXPECT_FALSE(fs::exists(into_ / "pkg/zeros.bin"));

  std::vector<TarMember> many;
  for (int i = 0; i < 300; ++i) many.push_back(TarMember::dir("d" + std::to_string(i) + "/"));
  fs::remove_all(into_);
  fs::create_directories(into_);
  auto folders = extract(many, limits);
  ASSERT_FALSE(folders);
  EXPECT_EQ(folders.error().kind, ExtractError::Kind::TooLarge);
  EXPECT_EQ(folders.error().member, "d256/");

  // Within the limit all is well.
  fs::remove_all(into_);
  fs::create_directories(into_);
  limits.max_total_bytes = 5 << 20;
  EXPECT_TRUE(extract({TarMember::file("pkg/zeros.bin", std::string(4 << 20, '\0'))}, limits));
}

TEST_F(ArchiveExtractTest, UnpackingStopsBeforeTheDiskIsFull) {
  ExtractLimits limits;
  limits.keep_free_bytes = std::numeric_limits<uint64_t>::max() / 2;  // more than any disk has free
  auto done = extract({TarMember::file("pkg/a.bin", "data")}, limits);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, ExtractError::Kind::NoSpace);
  EXPECT_TRUE(done.error().reason.starts_with("not enough free disk space (")) << done.error().reason;
  EXPECT_EQ(done.error().member, "pkg/a.bin");
  EXPECT_TRUE(tree(into_).empty());  // not even the folder its name implies
}

// The folders that members' names imply cost what listed ones cost: a block and an entry each.
// Names deeper or longer than any package needs are refused before anything of them is made.
struct LimitCase {
  const char* name;
  std::function<std::vector<TarMember>()> members;
  ExtractLimits limits;
  ExtractError::Kind kind;
  const char* reason;
  std::string member;  // the one refused
};

ExtractLimits bytes_at_most(uint64_t bytes) {
  ExtractLimits limits;
  limits.max_total_bytes = bytes;
  return limits;
}
ExtractLimits entries_at_most(uint64_t entries) {
  ExtractLimits limits;
  limits.max_entries = entries;
  return limits;
}

// `count` members "m{i}/d/…/f", 60 levels each: 59 folders and a file.
std::vector<TarMember> deep_members(int count) {
  std::vector<TarMember> out;
  for (int i = 0; i < count; ++i) out.push_back(TarMember::file(deep_name("m" + std::to_string(i), 60), "x"));
  return out;
}
std::vector<TarMember> numbered(int count, bool folders) {
  std::vector<TarMember> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(folders ? TarMember::dir("e" + std::to_string(i) + "/") : TarMember::file("t" + std::to_string(i), "x"));
  }
  return out;
}
std::string long_name() {
  std::string name;
  for (int i = 0; i < 17; ++i) name += (i > 0 ? "/" : "") + std::string(250, static_cast<char>('a' + i));
  return name;  // 4266 bytes in 17 levels
}

class ArchiveBeyondLimits : public ArchiveExtractTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ArchiveBeyondLimits, IsStoppedNamingTheMember) {
  const LimitCase& c = GetParam();
  std::vector<TarMember> members{TarMember::file("ok.txt", "fine")};
  for (const auto& member : c.members()) members.push_back(member);
  auto done = extract(members, c.limits);
  ASSERT_FALSE(done);
  EXPECT_LT(fs::file_size(archive_), 64u << 10);
  EXPECT_EQ(done.error().kind, c.kind) << done.error().text();
  EXPECT_EQ(done.error().reason, c.reason);
  EXPECT_EQ(done.error().member, c.member);
  expect_nothing_written_outside();
  // A name too deep or too long is refused before anything of it is made.
  if (c.kind == ExtractError::Kind::TooDeep) {
    EXPECT_EQ(tree(into_), std::vector<std::string>{"ok.txt"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    ArchiveExtract, ArchiveBeyondLimits,
    ::testing::Values(
        LimitCase{"DeeperThanAnyPackage", [] { return std::vector{TarMember::file(deep_name("a", 65), "x")}; }, {},
                  ExtractError::Kind::TooDeep, "archive member nested more than 64 levels deep", deep_name("a", 65)},
        LimitCase{"PastPathMax", [] { return std::vector{TarMember::file(deep_name("a", 2100), "x")}; }, {},
                  ExtractError::Kind::TooDeep, "archive member name longer than 4095 bytes", deep_name("a", 2100)},
        LimitCase{"LongerThanPathMaxInFewLevels", [] { return std::vector{TarMember::file(long_name(), "x")}; }, {},
                  ExtractError::Kind::TooDeep, "archive member name longer than 4095 bytes", long_name()},
        // 1 MiB holds 256 entries: ok.txt and four members of 60 are 241, the fifth goes beyond.
        LimitCase{"ManyDeepMembersInBytes", [] { return deep_members(100); }, bytes_at_most(1 << 20),
                  ExtractError::Kind::TooLarge, "archive unpacks to more than 1048576 bytes", deep_name("m4", 60)},
        LimitCase{"ManyDeepMembersInEntries", [] { return deep_members(100); }, entries_at_most(1000),
                  ExtractError::Kind::TooManyEntries, "archive makes more than 1000 entries", deep_name("m16", 60)},
        LimitCase{"ManyEmptyFolders", [] { return numbered(150, true); }, entries_at_most(100),
                  ExtractError::Kind::TooManyEntries, "archive makes more than 100 entries", "e99/"},
        LimitCase{"ManyTinyFilesInBytes", [] { return numbered(300, false); }, bytes_at_most(1 << 20),
                  ExtractError::Kind::TooLarge, "archive unpacks to more than 1048576 bytes", "t255"},
        LimitCase{"ManyTinyFilesInEntries", [] { return numbered(150, false); }, entries_at_most(100),
                  ExtractError::Kind::TooManyEntries, "archive makes more than 100 entries", "t99"}),
    [](const auto& info) { return std::string(info.param.name); });

// What real packages hold passes within the limits an install sets: a runtime's bin/, lib/ and
// include/ folders a few levels down, and names as deep and long as a package could need.
TEST_F(ArchiveExtractTest, AnOrdinaryPackageUnpacksWithinTheLimits) {
  const std::string top = "sherpa-onnx-v1.12.14-linux-x64-shared";
  std::vector<TarMember> members{TarMember::dir(top + "/"), TarMember::dir(top + "/bin/")};
  for (int i = 0; i < 60; ++i) members.push_back(TarMember::file(top + "/bin/sherpa-onnx-tool-" + std::to_string(i), "#!", 0755));
  for (const char* lib : {"libonnxruntime.so.1.17.1", "libsherpa-onnx-c-api.so", "libsherpa-onnx-cxx-api.so"}) {
    members.push_back(TarMember::file(top + "/lib/" + lib, std::string(100000, 'l')));
  }
  members.push_back(TarMember::symlink(top + "/lib/libonnxruntime.so", "libonnxruntime.so.1.17.1"));
  members.push_back(TarMember::file(top + "/lib/pkgconfig/sherpa-onnx.pc", "prefix=/"));
  members.push_back(TarMember::file(top + "/include/sherpa-onnx/c-api/c-api.h", "int x;"));
  const std::string deepest = deep_name(top + "/share", 63);  // 64 levels with the top folder
  std::string longest = top;  // about 2 KB in 200-byte names
  for (char letter = 'n'; letter < 'x'; ++letter) longest += "/" + std::string(200, letter);
  members.push_back(TarMember::file(deepest, "deep"));
  members.push_back(TarMember::file(longest, "long"));
  ExtractLimits limits;
  limits.max_total_bytes = 64 << 20;
  limits.max_entries = 10000;
  limits.keep_free_bytes = 256 << 20;
  limits.keep_free_inodes = 16384;
  auto done = extract(members, limits);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(read_text(into_ / top / "lib/pkgconfig/sherpa-onnx.pc"), "prefix=/");
  EXPECT_EQ(read_text(into_ / top / "include/sherpa-onnx/c-api/c-api.h"), "int x;");
  EXPECT_EQ(read_text(into_ / deepest), "deep");
  EXPECT_EQ(read_text(into_ / longest), "long");
  EXPECT_EQ(tree(into_ / top / "bin").size(), 60u);
}

TEST_F(ArchiveExtractTest, UnpackingStopsBeforeTheInodesRunOut) {
  struct statvfs info {};
  ASSERT_EQ(::statvfs(into_.c_str(), &info), 0);
  if (info.f_files == 0) GTEST_SKIP() << "this file system has no fixed number of inodes to run out of";
  ExtractLimits limits;
  limits.keep_free_inodes = static_cast<uint64_t>(info.f_favail) + 1000000;
  auto done = extract({TarMember::file("pkg/a.bin", "data")}, limits);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, ExtractError::Kind::NoInodes);
  EXPECT_TRUE(done.error().reason.starts_with("not enough free inodes (")) << done.error().reason;
  EXPECT_EQ(done.error().member, "pkg/a.bin");
  EXPECT_TRUE(tree(into_).empty());
}

// A real file system with few inodes: a small tmpfs, which only root may mount.
TEST_F(ArchiveExtractTest, OnAFileSystemShortOfInodesTheFloorIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const fs::path mount_point = work_.path() / "small";
  fs::create_directories(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,nr_inodes=64,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  const auto free_inodes = [&] {
    struct statvfs info {};
    EXPECT_EQ(::statvfs(mount_point.c_str(), &info), 0);
    return static_cast<uint64_t>(info.f_favail);
  };
  std::vector<TarMember> members;
  for (int i = 0; i < 100; ++i) members.push_back(TarMember::file("pkg/f" + std::to_string(i), "x"));
  write_tar_bz2(archive_, members);

  const fs::path kept = mount_point / "kept";
  fs::create_directories(kept);
  ExtractLimits limits;
  limits.keep_free_inodes = 16;
  auto floor = extract_archive_into(archive_, kept, limits);
  ASSERT_FALSE(floor);
  EXPECT_EQ(floor.error().kind, ExtractError::Kind::NoInodes);
  EXPECT_TRUE(floor.error().member.starts_with("pkg/f")) << floor.error().member;
  EXPECT_EQ(free_inodes(), 16u);

  // Without a floor the file system itself says when it is full, and that reads as a full disk.
  fs::remove_all(kept);
  const fs::path full = mount_point / "full";
  fs::create_directories(full);
  auto none = extract_archive_into(archive_, full, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ExtractError::Kind::NoSpace);
  EXPECT_TRUE(none.error().member.starts_with("pkg/f")) << none.error().member;
}

TEST_F(ArchiveExtractTest, AFileThatIsNoArchiveIsAnError) {
  write_text(archive_, "this is not a tar archive at all, compressed or not");
  auto done = extract_archive_into(archive_, into_);
  EXPECT_FALSE(done);
  EXPECT_TRUE(tree(into_).empty());
  EXPECT_FALSE(extract_archive_into(work_.path() / "missing.tar.bz2", into_));
}

}  // namespace
}  // namespace orvix::base
