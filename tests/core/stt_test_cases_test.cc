#include "core/stt_test_cases.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/speech/speech_paths.h"
#include "support/test_support.h"

namespace orvix::core::diagnostics {
namespace {

namespace fs = std::filesystem;
using orvix::testing::ScopedEnv;
using orvix::testing::source_dir;
using orvix::testing::TempDir;
using orvix::testing::write_text;

// Roots without the development checkout, which exists on the machine that runs these tests.
std::vector<fs::path> roots_of(const fs::path& r) { return diagnostics_resource_roots(r, std::nullopt); }

std::vector<DiagnosticsSTTTestCase> cases_in(const fs::path& r) {
  return DiagnosticsSTTTestCase::standard_cases(r, roots_of(r));
}

std::vector<std::string> ids(const std::vector<DiagnosticsSTTTestCase>& cases) {
  std::vector<std::string> out;
  for (const auto& c : cases) out.push_back(c.id);
  return out;
}

std::string case_json(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id +
         R"(","languageCode":"en","localeIdentifier":"en-US","expected":"x","audioFileName":")" + id +
         R"(.wav","audioSubdirectory":"Diagnostics/Audio")" + extra + "}";
}

void write_manifest(const fs::path& root, const std::string& text) {
  write_text(root / "Diagnostics" / "manifest.json", text);
}

const std::vector<std::string> kBuiltinIds = {"en_hello", "ko_dae-han-min-guk"};

TEST(SttCases, BuiltinsAreTheTwoKnownCases) {
  const auto cases = DiagnosticsSTTTestCase::builtin_cases();
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0], (DiagnosticsSTTTestCase{"en_hello", "en", "en-US", "hello", "en_hello.wav",
                                              "Diagnostics/Audio", std::nullopt, std::nullopt}));
  EXPECT_EQ(cases[1].id, "ko_dae-han-min-guk");
  EXPECT_EQ(cases[1].language_code, "ko");
  EXPECT_EQ(cases[1].locale_identifier, "ko-KR");
  EXPECT_EQ(cases[1].expected, "\xEB\x8C\x80\xED\x95\x9C\xEB\xAF\xBC\xEA\xB5\xAD");  // U+B300 U+D55C U+BBFC U+AD6D
  EXPECT_EQ(cases[1].audio_file_name, "ko_dae-han-min-guk.wav");
}

TEST(SttCases, FallsBackToTheBuiltinsWithoutAUsableManifest) {
  TempDir dir;
  EXPECT_EQ(ids(cases_in(dir.path())), kBuiltinIds);  // no manifest anywhere
  EXPECT_EQ(ids(cases_in(dir / "does-not-exist")), kBuiltinIds);

  const std::vector<std::pair<std::string, std::string>> rejected = {
      {"empty array", "[]"},
      {"not an array", "{\"cases\": []}"},
      {"not JSON", "[{"},
      {"trailing data", "[" + case_json("a") + "] []"},
      {"fractional length", "[" + case_json("a", R"(,"minNormalizedLength":3.0)") + "]"},
      {"string length", "[" + case_json("a", R"(,"minNormalizedLength":"3")") + "]"},
      {"length out of range", "[" + case_json("a", R"(,"minNormalizedLength":3000000000)") + "]"},
      {"length below range", "[" + case_json("a", R"(,"minNormalizedLength":-2147483649)") + "]"},
      {"tier not a string", "[" + case_json("a", R"(,"tier":1)") + "]"},
      {"missing audioSubdirectory",
       R"([{"id":"a","languageCode":"en","localeIdentifier":"en-US","expected":"x","audioFileName":"a.wav"}])"},
      {"number for a string", "[" + case_json("a") + R"(,{"id":5,"languageCode":"en","localeIdentifier":"en-US",
        "expected":"x","audioFileName":"a.wav","audioSubdirectory":"A"}])"},
      {"duplicate key", "[" + case_json("a", R"(,"id":"again")") + "]"},
      {"element not an object", "[" + case_json("a") + ", \"b\"]"},
      {"not UTF-8", "[" + case_json("a\xff") + "]"},
  };
  for (const auto& [name, text] : rejected) {
    write_manifest(dir.path(), text);
    EXPECT_EQ(ids(cases_in(dir.path())), kBuiltinIds) << name;
  }
  fs::remove(dir / "Diagnostics" / "manifest.json");
  fs::create_directories(dir / "Diagnostics" / "manifest.json");  // a folder in its place
  EXPECT_EQ(ids(cases_in(dir.path())), kBuiltinIds);
}

TEST(SttCases, ReadsTheManifestInItsOrderWithItsOptionalFields) {
  TempDir dir;
  write_manifest(dir.path(), "[" + case_json("c", R"(,"minNormalizedLength":-5,"unknown":{"any":[1,2]})") + "," +
                                 case_json("a", R"(,"minNormalizedLength":null,"tier":null)") + "," +
                                 case_json("b", R"(,"tier":"short")") + "]\n  ");
  const auto cases = cases_in(dir.path());
  EXPECT_EQ(ids(cases), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(cases[0].min_normalized_length, std::optional<int32_t>(-5));
  EXPECT_FALSE(cases[1].min_normalized_length.has_value());
  EXPECT_FALSE(cases[1].tier.has_value());
  EXPECT_EQ(cases[2].tier, std::optional<std::string>("short"));
  EXPECT_EQ(cases[2].audio_subdirectory, "Diagnostics/Audio");
  auto parsed = parse_stt_manifest(R"([{"id":"e\u0041","languageCode":"en","localeIdentifier":"en-US",
    "expected":"","audioFileName":"a.wav","audioSubdirectory":"A","minNormalizedLength":2147483647}])");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->at(0).id, "eA");
  EXPECT_EQ(parsed->at(0).min_normalized_length, std::optional<int32_t>(2147483647));
}

TEST(SttCases, LongCasesRunOnlyWhenEnabledExactly) {
  TempDir dir;
  write_manifest(dir.path(), "[" + case_json("long_one", R"(,"tier":"long")") + "]");
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("true"), std::optional<std::string>("01"),
        std::optional<std::string>(" 1"), std::optional<std::string>("")}) {
    ScopedEnv env("ORVIX_STT_INCLUDE_LONG", value);
    EXPECT_EQ(ids(cases_in(dir.path())), kBuiltinIds) << value.value_or("<unset>");
  }
  {
    ScopedEnv env("ORVIX_STT_INCLUDE_LONG", "1");
    EXPECT_EQ(ids(cases_in(dir.path())), std::vector<std::string>{"long_one"});
  }
  write_manifest(dir.path(), "[" + case_json("shouting", R"(,"tier":"LONG")") + "," +
                                 case_json("long_one", R"(,"tier":"long")") + "," + case_json("Long", R"(,"tier":"Long")") + "]");
  EXPECT_EQ(ids(cases_in(dir.path())), (std::vector<std::string>{"shouting", "Long"}));
}

TEST(SttCases, RootsAndTheirPrecedence) {
  TempDir dir;
  const fs::path r = dir / "Resources";
  fs::create_directories(r / "resources");
  EXPECT_EQ(roots_of(r), (std::vector<fs::path>{r, r / "resources"}));
  EXPECT_TRUE(roots_of(dir / "missing").empty());

  // The build names the checkout's resources folder as the last root.
  const auto dev = development_resources_dir();
  ASSERT_TRUE(dev.has_value());
  EXPECT_EQ(*dev, source_dir() / "resources");
  const auto with_dev = diagnostics_resource_roots(r);
  EXPECT_EQ(with_dev, (std::vector<fs::path>{r, r / "resources", *dev}));
  EXPECT_EQ(diagnostics_resource_roots(*dev), std::vector<fs::path>{*dev});  // not listed twice

  // Both roots hold a manifest: the first wins.
  write_manifest(r, "[" + case_json("from_r") + "]");
  write_manifest(r / "resources", "[" + case_json("from_resources") + "]");
  EXPECT_EQ(ids(cases_in(r)), std::vector<std::string>{"from_r"});
  fs::remove(r / "Diagnostics" / "manifest.json");
  EXPECT_EQ(ids(cases_in(r)), std::vector<std::string>{"from_resources"});
  // An invalid first manifest is not passed over for a later valid one.
  write_manifest(r, "[ broken");
  EXPECT_EQ(ids(cases_in(r)), kBuiltinIds);
}

TEST(SttCases, AudioPathSearchesTheRootsInOrder) {
  TempDir dir;
  const fs::path r = dir / "Resources";
  fs::create_directories(r / "resources");
  const auto cases = DiagnosticsSTTTestCase::builtin_cases();
  EXPECT_FALSE(cases[0].audio_path(roots_of(r)).has_value());

  write_text(r / "resources" / "Diagnostics/Audio/en_hello.wav", "RIFF");
  EXPECT_EQ(cases[0].audio_path(roots_of(r)), std::optional<fs::path>(r / "resources" / "Diagnostics/Audio/en_hello.wav"));
  write_text(r / "Diagnostics/Audio/en_hello.wav", "RIFF");
  EXPECT_EQ(cases[0].audio_path(roots_of(r)), std::optional<fs::path>(r / "Diagnostics/Audio/en_hello.wav"));
  EXPECT_FALSE(cases[1].audio_path(roots_of(r)).has_value());

  // Links are followed; an absolute folder replaces the root.
  fs::create_symlink(dir / "nowhere.wav", r / "Diagnostics/Audio/dangling.wav");
  DiagnosticsSTTTestCase dangling = cases[0];
  dangling.audio_file_name = "dangling.wav";
  EXPECT_FALSE(dangling.audio_path(roots_of(r)).has_value());
  write_text(dir / "elsewhere" / "clip.wav", "RIFF");
  DiagnosticsSTTTestCase absolute = cases[0];
  absolute.audio_subdirectory = (dir / "elsewhere").string();
  absolute.audio_file_name = "clip.wav";
  EXPECT_EQ(absolute.audio_path(roots_of(r)), std::optional<fs::path>(dir / "elsewhere" / "clip.wav"));
  EXPECT_FALSE(absolute.audio_path(std::vector<fs::path>{}).has_value());  // no root at all
}

TEST(SttCases, ShippedManifestIsValidAndItsRecordingsAreSpokenIntoTheBundle) {
  const fs::path shipped = source_dir() / "resources";
  auto all = parse_stt_manifest(orvix::testing::read_text(shipped / "Diagnostics" / "manifest.json"));
  ASSERT_TRUE(all.has_value()) << all.error();
  ASSERT_GE(all->size(), 2u);
  EXPECT_EQ(all->at(0).id, "en_hello");
  EXPECT_EQ(ids(DiagnosticsSTTTestCase::standard_cases(shipped, roots_of(shipped))), kBuiltinIds);
  {
    ScopedEnv env("ORVIX_STT_INCLUDE_LONG", "1");
    EXPECT_EQ(DiagnosticsSTTTestCase::standard_cases(shipped, roots_of(shipped)), *all);
  }

  // The recordings exist once the bundle's resources are built (not needed by this test program),
  // where the app looks: the resource folder as the controller takes it from the bundle.
  const fs::path bundle = speech::speech_paths::app_resources_in(fs::path(ORVIX_BINARY_DIR) / "Orvix.app" / "Contents" /
                                                                 "Resources");
  if (!fs::exists(fs::path(ORVIX_BINARY_DIR) / "Orvix.app" / "Contents" / "MacOS" / "orvix")) {
    GTEST_SKIP() << "the app is not built in " << ORVIX_BINARY_DIR;
  }
  EXPECT_TRUE(fs::is_regular_file(bundle / "Diagnostics" / "manifest.json")) << bundle;
  for (const auto& test_case : *all) {
    const auto path = test_case.audio_path(roots_of(bundle));
    ASSERT_TRUE(path.has_value()) << test_case.id;
    std::ifstream in(*path, std::ios::binary);
    char header[44] = {};
    in.read(header, sizeof header);
    ASSERT_EQ(std::string(header, 4), "RIFF");
    ASSERT_EQ(std::string(header + 8, 4), "WAVE");
    const auto u16 = [&](int at) { return static_cast<unsigned>(static_cast<unsigned char>(header[at])) |
                                          static_cast<unsigned>(static_cast<unsigned char>(header[at + 1])) << 8; };
    const auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_EQ(u16(20), 1u) << "PCM";
    EXPECT_EQ(u16(22), 1u) << "mono";
    EXPECT_EQ(u32(24), 16000u) << "sample rate";
    EXPECT_EQ(u16(34), 16u) << "bits per sample";
  }
}

}  // namespace
}  // namespace orvix::core::diagnostics
