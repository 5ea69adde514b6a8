#include "base/archive_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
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
  auto done = extract({TarMember::dir("pkg/"), TarMember::file("pkg/a.bin", "data")}, limits);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, ExtractError::Kind::NoSpace);
  EXPECT_TRUE(done.error().reason.starts_with("not enough free disk space (")) << done.error().reason;
  EXPECT_EQ(done.error().member, "pkg/a.bin");
  EXPECT_FALSE(fs::exists(into_ / "pkg/a.bin"));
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
