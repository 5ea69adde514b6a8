#include "core/speech/parakeet_paths.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace orvix::core::speech {
namespace {

namespace fs = std::filesystem;
using ::orvix::testing::TempDir;
using ::orvix::testing::write_text;

const std::vector<std::string> kTransducer = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx",
                                              "tokens.txt"};
constexpr const char* kV3 = "parakeet-tdt-0.6b-v3-int8";
constexpr const char* kV2 = "parakeet-tdt-0.6b-v2-int8";
constexpr const char* kSenseVoice = "sense-voice-zh-en-ja-ko-yue-int8-2025-09-09";

void fill(const fs::path& dir, const std::vector<std::string>& names) {
  for (const auto& name : names) write_text(dir / name, "x");
}

std::string kind_and_path(const ResolvedPath& resolved) {
  return std::string(path_kind_label(resolved.kind)) + ":" + (resolved.path ? resolved.path->string() : "<none>");
}

class ParakeetPathsTest : public ::testing::Test {
 protected:
  TempDir root_;
  fs::path resources_ = root_ / "A.app/Resources";
  fs::path support_ = root_ / "support";

  ResolvedPath model(const std::string& id, std::optional<std::string> custom = std::nullopt) {
    return parakeet_paths::resolve_model(id, custom, resources_, support_);
  }
};

TEST(ParakeetPathsResourceDir, ThreeLevelsUp) {
  EXPECT_EQ(parakeet_paths::resource_dir_for_executable(fs::path("/Applications/A.app/Contents/MacOS/a")),
            fs::path("/Applications/A.app/Resources"));
  EXPECT_EQ(parakeet_paths::resource_dir_for_executable(fs::path("/a/b")), fs::path("/Resources"));
  EXPECT_EQ(parakeet_paths::resource_dir_for_executable(std::nullopt), fs::path("/Resources"));
}

TEST_F(ParakeetPathsTest, CustomFolderIsSearchedUpToFourLevelsDown) {
  const fs::path custom = root_ / "custom";
  fill(custom / "a/b/c", kTransducer);
  EXPECT_EQ(kind_and_path(model(kV3, custom.string())), "custom:" + (custom / "a/b/c").string());

  const fs::path four = root_ / "four";
  fill(four / "a/b/c/d", kTransducer);
  EXPECT_EQ(kind_and_path(model(kV3, four.string())), "custom:" + (four / "a/b/c/d").string());

  const fs::path five = root_ / "five";
  fill(five / "a/b/c/d/e", kTransducer);
  EXPECT_EQ(kind_and_path(model(kV3, five.string())), "missing:<none>");
}

TEST_F(ParakeetPathsTest, CustomFileNamesItsFolder) {
  const fs::path dir = root_ / "model";
  fill(dir, kTransducer);
  EXPECT_EQ(kind_and_path(model(kV3, (dir / "tokens.txt").string())), "custom:" + dir.string());

  const fs::path partial = root_ / "partial";
  fill(partial, {"encoder.int8.onnx", "tokens.txt"});
  fill(partial / "deeper", kTransducer);  // no search below the named file's folder
  EXPECT_EQ(model(kV3, (partial / "tokens.txt").string()).kind, PathKind::kMissing);
}

TEST_F(ParakeetPathsTest, InstalledModelsAndTheOlderV3Layout) {
  fill(support_ / "ParakeetModels" / kV2 / "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8", kTransducer);
  EXPECT_EQ(kind_and_path(model(kV2)),
            "support:" + (support_ / "ParakeetModels" / kV2 / "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8").string());
  // V3 is not installed: another model's folder is not taken for it.
  EXPECT_EQ(model(kV3).kind, PathKind::kMissing);

  const fs::path legacy = support_ / "ParakeetModels/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
  fill(legacy, kTransducer);
  EXPECT_EQ(kind_and_path(model(kV3)), "support:" + legacy.string());

  fill(resources_ / "ParakeetModels" / kV3, kTransducer);
  EXPECT_EQ(kind_and_path(model(kV3)), "bundled:" + (resources_ / "ParakeetModels" / kV3).string());
}

TEST_F(ParakeetPathsTest, TheWiderV3SearchPassesOverOtherModelsArchiveFolders) {
  const fs::path models = support_ / "ParakeetModels";
  // Other models left in folders named after their archives, directly and one level down.
  fill(models / "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8", kTransducer);
  fill(models / "partial/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8", kTransducer);
  fill(models / "nested" / kV2, kTransducer);
  EXPECT_EQ(kind_and_path(model(kV3)), "missing:<none>");
  // V2 still finds its own folder only under its id.
  fill(models / kV2, kTransducer);
  EXPECT_EQ(kind_and_path(model(kV2)), "support:" + (models / kV2).string());

  const fs::path v3 = models / "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
  fill(v3, kTransducer);
  EXPECT_EQ(kind_and_path(model(kV3)), "support:" + v3.string());
}

TEST_F(ParakeetPathsTest, OnlyV3GetsTheSearchOfTheWholeModelsFolder) {
  fill(support_ / "ParakeetModels/some-archive-folder", kTransducer);
  EXPECT_EQ(model(kV3).kind, PathKind::kSupport);
  EXPECT_EQ(model(kV2).kind, PathKind::kMissing);
}

TEST_F(ParakeetPathsTest, UnknownIdNeedsACustomFolderWithTheTransducerFiles) {
  fill(support_ / "ParakeetModels/my-model", kTransducer);
  EXPECT_EQ(model("my-model").kind, PathKind::kMissing);
  const fs::path custom = root_ / "mine";
  fill(custom, kTransducer);
  EXPECT_EQ(kind_and_path(model("my-model", custom.string())), "custom:" + custom.string());
}

TEST_F(ParakeetPathsTest, SenseVoiceNeedsTwoFiles) {
  EXPECT_EQ(parakeet_paths::required_files_for(kSenseVoice), (std::vector<std::string>{"model.int8.onnx", "tokens.txt"}));
  EXPECT_EQ(parakeet_paths::required_files_for("unknown"), kTransducer);
  fill(support_ / "ParakeetModels" / kSenseVoice, {"model.int8.onnx", "tokens.txt"});
  EXPECT_EQ(model(kSenseVoice).kind, PathKind::kSupport);
}

TEST_F(ParakeetPathsTest, LinkedFoldersMatchButAreNotEntered) {
  const fs::path target = root_ / "elsewhere";
  fill(target, kTransducer);
  fill(root_ / "deep/inner", kTransducer);
  const fs::path search_root = root_ / "search";
  fs::create_directories(search_root);
  fs::create_directory_symlink(root_ / "deep", search_root / "to-deep");
  EXPECT_EQ(parakeet_paths::find_model_dir(search_root, kTransducer), std::nullopt);
  fs::create_directory_symlink(target, search_root / "to-model");
  EXPECT_EQ(parakeet_paths::find_model_dir(search_root, kTransducer), search_root / "to-model");
  EXPECT_EQ(parakeet_paths::find_model_dir(root_ / "absent", kTransducer), std::nullopt);
  EXPECT_EQ(parakeet_paths::find_model_dir(target / "tokens.txt", kTransducer), std::nullopt);
}

TEST_F(ParakeetPathsTest, ProgramCandidates) {
  EXPECT_EQ(kind_and_path(parakeet_paths::resolve_binary(std::nullopt, resources_, support_)), "missing:<none>");
  write_text(support_ / "Parakeet/sherpa-onnx", "#!");
  EXPECT_EQ(kind_and_path(parakeet_paths::resolve_binary(std::nullopt, resources_, support_)),
            "support:" + (support_ / "Parakeet/sherpa-onnx").string());
  write_text(support_ / "Parakeet/sherpa-onnx-offline", "#!");
  EXPECT_EQ(parakeet_paths::first_existing_binary(support_ / "Parakeet"), support_ / "Parakeet/sherpa-onnx-offline");
  write_text(resources_ / "Parakeet/sherpa-onnx", "#!");
  EXPECT_EQ(parakeet_paths::resolve_binary(std::nullopt, resources_, support_).kind, PathKind::kBundled);
  // A custom program anywhere, the data directory included.
  EXPECT_EQ(kind_and_path(parakeet_paths::resolve_binary((support_ / "Parakeet/sherpa-onnx").string(), resources_,
                                                         support_)),
            "custom:" + (support_ / "Parakeet/sherpa-onnx").string());
  EXPECT_EQ(parakeet_paths::first_existing_binary(root_ / "absent"), std::nullopt);
}

}  // namespace
}  // namespace orvix::core::speech
