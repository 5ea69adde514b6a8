#include "core/speech/whisper_paths.h"

#include <gtest/gtest.h>

#include "core/speech/model_catalog.h"
#include "support/test_support.h"

namespace orvix::core::speech {
namespace {

namespace fs = std::filesystem;
using ::orvix::testing::TempDir;
using ::orvix::testing::write_text;

constexpr uint64_t kTinySize = 77691713;

// A file of exactly `size` bytes (sparse, so the large model sizes cost nothing).
void make_file_of_size(const fs::path& path, uint64_t size) {
  write_text(path, "");
  fs::resize_file(path, size);
}

std::string kind_and_path(const ResolvedPath& resolved) {
  return std::string(path_kind_label(resolved.kind)) + ":" + (resolved.path ? resolved.path->string() : "<none>");
}

class WhisperPathsTest : public ::testing::Test {
 protected:
  TempDir root_;
  fs::path resources_ = root_ / "A.app/Contents/Resources";
  fs::path support_ = root_ / "support";

  void SetUp() override {
    fs::create_directories(resources_);
    fs::create_directories(support_);
  }

  ResolvedPath model(const std::string& id, std::optional<std::string> custom = std::nullopt) {
    return whisper_paths::resolve_model(id, custom, resources_, support_);
  }
  ResolvedPath binary(std::optional<std::string> custom = std::nullopt) {
    return whisper_paths::resolve_binary(custom, resources_, support_);
  }
};

TEST(WhisperPathsResourceDir, BundleLayout) {
  EXPECT_EQ(whisper_paths::resource_dir_for_executable(fs::path("/Applications/A.app/Contents/MacOS/a")),
            fs::path("/Applications/A.app/Contents/Resources"));
  EXPECT_EQ(whisper_paths::resource_dir_for_executable(std::nullopt), fs::path("/Resources"));
  EXPECT_EQ(whisper_paths::resource_dir_for_executable(fs::path("/a")), fs::path("/Resources"));
  EXPECT_EQ(whisper_paths::resource_dir_for_executable(fs::path("/a/b")), fs::path("/Resources"));
}

TEST(WhisperPathsResourceDir, InnerResourcesFolderWins) {
  TempDir root;
  const fs::path exe = root / "A.app/Contents/MacOS/a";
  EXPECT_EQ(whisper_paths::resource_dir_for_executable(exe), root / "A.app/Contents/Resources");
  fs::create_directories(root / "A.app/Contents/Resources/resources");
  EXPECT_EQ(whisper_paths::resource_dir_for_executable(exe), root / "A.app/Contents/Resources/resources");
}

TEST_F(WhisperPathsTest, ModelCandidatesInOrder) {
  EXPECT_EQ(kind_and_path(model("tiny")), "missing:<none>");

  make_file_of_size(support_ / "WhisperModels/ggml-tiny.bin", kTinySize);
  EXPECT_EQ(kind_and_path(model("tiny")), "support:" + (support_ / "WhisperModels/ggml-tiny.bin").string());

  make_file_of_size(resources_ / "WhisperModels/ggml-tiny.bin", kTinySize);
  EXPECT_EQ(kind_and_path(model("tiny")), "bundled:" + (resources_ / "WhisperModels/ggml-tiny.bin").string());

  const fs::path custom = root_ / "my model.bin";
  write_text(custom, "anything");
  EXPECT_EQ(kind_and_path(model("tiny", custom.string())), "custom:" + custom.string());
  // The custom file wins even for an id outside the catalog.
  EXPECT_EQ(model("not-a-model", custom.string()).kind, PathKind::kCustom);
}

TEST_F(WhisperPathsTest, ModelOfWrongSizeIsNotFound) {
  make_file_of_size(support_ / "WhisperModels/ggml-tiny.bin", kTinySize - 1);
  EXPECT_EQ(model("tiny").kind, PathKind::kMissing);
  make_file_of_size(support_ / "WhisperModels/ggml-tiny.bin", kTinySize + 1);
  EXPECT_EQ(model("tiny").kind, PathKind::kMissing);
  make_file_of_size(support_ / "WhisperModels/ggml-tiny.bin", kTinySize);
  EXPECT_EQ(model("tiny").kind, PathKind::kSupport);
}

TEST_F(WhisperPathsTest, UnusableCustomModelPathsAreIgnored) {
  make_file_of_size(support_ / "WhisperModels/ggml-base.en.bin", 147964211);
  const fs::path folder = root_ / "folder";
  fs::create_directories(folder);
  for (const std::string& custom : {folder.string(), (root_ / "missing.bin").string(), std::string()}) {
    EXPECT_EQ(model("base.en", custom).kind, PathKind::kSupport) << custom;
  }
  EXPECT_EQ(model("Base.en").kind, PathKind::kMissing);  // exact ids only
}

TEST_F(WhisperPathsTest, ExpectedSizeFollowsLinksAndWantsARegularFile) {
  const fs::path file = root_ / "f.bin";
  write_text(file, "12345");
  fs::create_symlink(file, root_ / "link.bin");
  EXPECT_TRUE(whisper_paths::has_expected_size(file, 5));
  EXPECT_TRUE(whisper_paths::has_expected_size(root_ / "link.bin", 5));
  EXPECT_FALSE(whisper_paths::has_expected_size(file, 4));
  EXPECT_FALSE(whisper_paths::has_expected_size(root_.path(), fs::file_size(file)));
  EXPECT_FALSE(whisper_paths::has_expected_size(root_ / "absent", 0));
}

TEST_F(WhisperPathsTest, BinaryCandidatesInOrder) {
  EXPECT_EQ(kind_and_path(binary()), "missing:<none>");

  write_text(resources_ / "Whisper/whisper", "#!");
  EXPECT_EQ(kind_and_path(binary()), "bundled:" + (resources_ / "Whisper/whisper").string());
  write_text(resources_ / "Whisper/whisper-cli", "#!");
  EXPECT_EQ(kind_and_path(binary()), "bundled:" + (resources_ / "Whisper/whisper-cli").string());
  write_text(root_ / "A.app/Contents/MacOS/whisper-cli", "#!");
  EXPECT_EQ(kind_and_path(binary()), "bundled:" + (root_ / "A.app/Contents/MacOS/whisper-cli").string());

  const fs::path custom = root_ / "bin/whisper-cli";
  write_text(custom, "#!");
  EXPECT_EQ(kind_and_path(binary(custom.string())), "custom:" + custom.string());
  EXPECT_EQ(binary((root_ / "bin").string()).kind, PathKind::kBundled);  // a folder is not a program
}

TEST_F(WhisperPathsTest, BundleProgramFoundFromTheInnerResourcesFolder) {
  write_text(root_ / "A.app/Contents/MacOS/whisper-cli", "#!");
  const fs::path inner = resources_ / "resources";
  fs::create_directories(inner);
  EXPECT_EQ(kind_and_path(whisper_paths::resolve_binary(std::nullopt, inner, support_)),
            "bundled:" + (root_ / "A.app/Contents/MacOS/whisper-cli").string());
}

TEST_F(WhisperPathsTest, ProgramsInTheDataDirectoryAreNeverUsed) {
  const fs::path managed = support_ / "Whisper/whisper-cli";
  write_text(managed, "#!");
  EXPECT_EQ(binary(managed.string()).kind, PathKind::kMissing);
  EXPECT_EQ(binary((support_.string() + "//Whisper/./whisper-cli")).kind, PathKind::kMissing);
  // Whole components: a sibling folder that merely starts with the same letters is fine.
  const fs::path sibling = support_ / "Whisperish/whisper-cli";
  write_text(sibling, "#!");
  EXPECT_EQ(kind_and_path(binary(sibling.string())), "custom:" + sibling.string());
}

TEST(WhisperPathsLabels, KindLabels) {
  EXPECT_EQ(path_kind_label(PathKind::kCustom), "custom");
  EXPECT_EQ(path_kind_label(PathKind::kBundled), "bundled");
  EXPECT_EQ(path_kind_label(PathKind::kSupport), "support");
  EXPECT_EQ(path_kind_label(PathKind::kMissing), "missing");
  EXPECT_FALSE(ResolvedPath::missing().found());
}

}  // namespace
}  // namespace orvix::core::speech
