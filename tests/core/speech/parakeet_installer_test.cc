// The Parakeet runtime and model installers against a release API and download host on
// 127.0.0.1, with archives the tests write themselves.
#include "core/speech/parakeet_installer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "base/process.h"
#include "base/sha256.h"
#include "core/speech/engine_fixture.h"
#include "support/loopback_server.h"
#include "support/tar_maker.h"
#include "support/test_support.h"

namespace orvix::core::speech::parakeet_installer {
namespace {

namespace fs = std::filesystem;
using base::Json;
using orvix::testing::LoopbackServer;
using orvix::testing::read_text;
using orvix::testing::ScopedEnv;
using orvix::testing::TarMember;
using orvix::testing::TempDir;
using orvix::testing::write_tar_bz2;
using orvix::testing::write_text;

constexpr const char* kReleasePath = "/repos/k2-fsa/sherpa-onnx/releases/tags/v1.12.14";
constexpr const char* kAssetName = "sherpa-onnx-v1.12.14-linux-x64-shared.tar.bz2";
constexpr const char* kAssetPath = "/k2-fsa/sherpa-onnx/releases/download/v1.12.14/sherpa-onnx-v1.12.14-linux-x64-shared.tar.bz2";
constexpr const char* kModelPath =
    "/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2";
constexpr const char* kV3 = "parakeet-tdt-0.6b-v3-int8";
const std::string kProgram = "#!/bin/sh\necho recogniser\n";

std::string sha256_of(const std::string& bytes) {
  base::Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    out.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// How the download host answers.
enum class Serve {
  Ok,
  Chunked,
  NotFound,
  Stall,  // half the archive, then nothing until released (or the client goes)
};

class ParakeetInstallerTest : public ::testing::Test {
 protected:
  ParakeetInstallerTest()
      : server_([this](httplib::Server& s) {
          s.Get(kReleasePath, [this](const httplib::Request&, httplib::Response& res) {
            ++release_requests_;
            std::lock_guard hold(mutex_);
            res.status = release_status_;
            res.set_content(release_body_, "application/json");
          });
          s.Get(kAssetPath, [this](const httplib::Request& req, httplib::Response& res) {
            ++asset_requests_;
            std::lock_guard hold(mutex_);
            user_agent_ = req.get_header_value("User-Agent");
            serve(runtime_archive_, res);
          });
          s.Get(kModelPath, [this](const httplib::Request&, httplib::Response& res) {
            ++model_requests_;
            std::lock_guard hold(mutex_);
            serve(model_archive_, res);
          });
        }) {
    fs::create_directories(temp_dir());
    runtime_archive({TarMember::dir("sherpa-onnx-v1.12.14-linux-x64-shared/"),
                     TarMember::file("sherpa-onnx-v1.12.14-linux-x64-shared/bin/sherpa-onnx-offline", kProgram, 0755),
                     TarMember::file("sherpa-onnx-v1.12.14-linux-x64-shared/bin/sherpa-onnx", "other tool", 0755),
                     TarMember::file("sherpa-onnx-v1.12.14-linux-x64-shared/lib/libonnxruntime.so", "onnx"),
                     TarMember::file("sherpa-onnx-v1.12.14-linux-x64-shared/lib/nested/libsherpa-onnx-c-api.so.1.12",
                                     "c api"),
                     TarMember::symlink("sherpa-onnx-v1.12.14-linux-x64-shared/lib/libsherpa-onnx-c-api.so",
                                        "nested/libsherpa-onnx-c-api.so.1.12"),
                     TarMember::file("sherpa-onnx-v1.12.14-linux-x64-shared/include/c-api.h", "header"),
                     TarMember::file("sherpa-onnx-v1.12.14-linux-x64-shared/lib/libonnxruntime.dylib", "mac")});
    model_archive({TarMember::file("renamed-top/encoder.int8.onnx", "encoder"),
                   TarMember::file("renamed-top/decoder.int8.onnx", "decoder"),
                   TarMember::file("renamed-top/joiner.int8.onnx", "joiner"),
                   TarMember::file("renamed-top/tokens.txt", "tokens"),
                   TarMember::file("renamed-top/test_wavs/0.wav", "wav"),
                   TarMember::symlink("renamed-top/link-to-tokens", "tokens.txt")});
  }

  void serve(const std::string& bytes, httplib::Response& res) {
    switch (serve_) {
      case Serve::Ok: res.set_content(bytes, "application/octet-stream"); break;
      case Serve::Chunked:
        res.set_chunked_content_provider("application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
          if (offset >= bytes.size()) {
            sink.done();
            return true;
          }
          const size_t piece = std::min<size_t>(1000, bytes.size() - offset);
          return sink.write(bytes.data() + offset, piece);
        });
        break;
      case Serve::NotFound: res.status = 404; break;
      case Serve::Stall:
        res.set_content_provider(bytes.size(), "application/octet-stream",
                                 [this, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) return sink.write(bytes.data(), bytes.size() / 2);
                                   for (int i = 0; i < 2000 && !released_ && sink.is_writable(); ++i) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                   }
                                   return false;
                                 });
        break;
    }
  }

  // The archive served as the runtime package, with the release record naming it and its digest.
  void runtime_archive(const std::vector<TarMember>& members, std::optional<std::string> digest = std::nullopt) {
    const fs::path file = work_.path() / "runtime.tar.bz2";
    write_tar_bz2(file, members);
    std::lock_guard hold(mutex_);
    runtime_archive_ = read_text(file);
    release_body_ = release_json(digest.value_or("sha256:" + sha256_of(runtime_archive_)));
  }
  void model_archive(const std::vector<TarMember>& members) {
    const fs::path file = work_.path() / "model.tar.bz2";
    write_tar_bz2(file, members);
    std::lock_guard hold(mutex_);
    model_archive_ = read_text(file);
  }
  static std::string release_json(const Json& digest) {
    return base::to_compact_json(Json{
        {"tag_name", "v1.12.14"},
        {"assets", Json::array({Json{{"name", "sherpa-onnx-v1.12.14-osx-universal2-shared.tar.bz2"},
                                     {"browser_download_url", "https://github.com/elsewhere"},
                                     {"digest", nullptr}},
                                Json{{"name", kAssetName},
                                     {"browser_download_url",
                                      std::string("https://github.com") + kAssetPath},
                                     {"digest", digest},
                                     {"size", 1234}}})}});
  }
  void release(int status, std::string body) {
    std::lock_guard hold(mutex_);
    release_status_ = status;
    release_body_ = std::move(body);
  }

  ParakeetInstaller installer(std::optional<ParakeetModel> model = std::nullopt) {
    ParakeetInstallerOptions options;
    options.release_api_origin = server_.origin();
    options.download_origin = server_.origin() + "/";
    options.support_dir = support();
    options.temp_dir = temp_dir();
    if (model) options.catalog = [model](std::string_view id) -> std::optional<ParakeetModel> {
      if (id == model->id) return model;
      return std::nullopt;
    };
    return ParakeetInstaller(options);
  }

  // The installer of a real install job: its work in the data directory's own folder, a log.
  ParakeetInstaller installer_logging(std::optional<base::ExtractLimits> limits = std::nullopt) {
    ParakeetInstallerOptions options;
    options.release_api_origin = server_.origin();
    options.download_origin = server_.origin() + "/";
    options.support_dir = support();
    options.temp_dir = temp_dir();
    options.unpack_limits = limits;
    options.logger = diagnostics::DiagnosticsLogger{work_.path() / "orvix.log", false};
    return ParakeetInstaller(options);
  }
  std::string log_text() const {
    return fs::exists(work_.path() / "orvix.log") ? read_text(work_.path() / "orvix.log") : std::string();
  }

  ProgressCallback record_progress() {
    return [this](double fraction) {
      std::lock_guard hold(mutex_);
      progress_.push_back(fraction);
    };
  }
  std::vector<double> progress() {
    std::lock_guard hold(mutex_);
    return progress_;
  }

  fs::path support() const { return work_.path() / "support"; }
  fs::path temp_dir() const { return work_.path() / "tmp"; }
  fs::path program() const { return support() / "Parakeet" / "sherpa-onnx-offline"; }

  TempDir work_;
  std::mutex mutex_;
  std::string release_body_;
  int release_status_ = 200;
  std::string runtime_archive_;
  std::string model_archive_;
  std::string user_agent_;
  Serve serve_ = Serve::Ok;
  std::vector<double> progress_;
  std::atomic<int> release_requests_ = 0;
  std::atomic<int> asset_requests_ = 0;
  std::atomic<int> model_requests_ = 0;
  std::atomic<bool> released_ = false;
  LoopbackServer server_;
};

// --- Runtime ------------------------------------------------------------------------------

TEST_F(ParakeetInstallerTest, InstallsTheProgramFromANestedBinFolderAndTheLibrariesFlat) {
  auto installed = installer().install_runtime(record_progress());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, program());
  EXPECT_EQ(read_text(program()), kProgram);
  EXPECT_EQ(mode_of(program()) & 07777, 0755u);
  EXPECT_TRUE(S_ISREG(mode_of(program())));
  // Only real files with a library name; the link to a library is not taken.
  EXPECT_EQ(entries(support() / "lib"), (std::vector<std::string>{"libonnxruntime.so", "libsherpa-onnx-c-api.so.1.12"}));
  EXPECT_EQ(read_text(support() / "lib" / "libsherpa-onnx-c-api.so.1.12"), "c api");
  EXPECT_EQ(entries(support() / "Parakeet"), (std::vector<std::string>{"sherpa-onnx-offline"}));
  EXPECT_EQ(user_agent_, "orvix-parakeet-installer");
  // Progress to 1.0, never backwards; nothing left in the temporary folder.
  const auto reported = progress();
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  EXPECT_TRUE(entries(temp_dir()).empty());
}

TEST_F(ParakeetInstallerTest, AnythingAtTheProgramsPlaceCountsAsInstalledWithoutAskingTheServer) {
  fs::create_directories(program());  // even a folder
  auto installed = installer().install_runtime(record_progress());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, program());
  EXPECT_EQ(release_requests_, 0);
  EXPECT_TRUE(progress().empty());
}

TEST_F(ParakeetInstallerTest, AHalfFinishedInstallIsRedone) {
  // Libraries of an earlier attempt and its temporary copy of the program, but no program.
  write_text(support() / "lib" / "libonnxruntime.so", "stale");
  write_text(support() / "Parakeet" / ".sherpa-onnx-offline.partial-abc123", "half a program");
  auto installed = installer().install_runtime(record_progress());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(program()), kProgram);
  EXPECT_EQ(read_text(support() / "lib" / "libonnxruntime.so"), "onnx");
  EXPECT_EQ(asset_requests_, 1);
}

TEST_F(ParakeetInstallerTest, FailuresLeaveNoProgramAndNoTemporaryFiles) {
  runtime_archive({TarMember::file("pkg/bin/sherpa-onnx-offline-v2", kProgram, 0755),
                   TarMember::file("pkg/lib/libonnxruntime.so", "onnx")});
  auto missing = installer().install_runtime(record_progress());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Parakeet runtime binary was not found in the archive.");
  EXPECT_FALSE(fs::exists(program()));
  EXPECT_TRUE(entries(temp_dir()).empty());

  // A link named like the program is not the program.
  runtime_archive({TarMember::file("pkg/real", kProgram, 0755), TarMember::symlink("pkg/sherpa-onnx-offline", "real")});
  auto linked = installer().install_runtime(record_progress());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Parakeet runtime binary was not found in the archive.");
  EXPECT_FALSE(fs::exists(program()));
}

TEST_F(ParakeetInstallerTest, A404DownloadNamesTheLabelAndTheStatus) {
  serve_ = Serve::NotFound;
  auto installed = installer().install_runtime(record_progress());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to download binary: 404 Not Found");
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(entries(temp_dir()).empty());
}

TEST_F(ParakeetInstallerTest, ReleaseRecordProblemsHaveTheirTexts) {
  release(500, "oops");
  EXPECT_EQ(installer().install_runtime(nullptr).error(), "Invalid response while downloading Parakeet runtime.");

  release(200, R"({"tag_name": "v1.12.14"})");
  auto no_assets = installer().install_runtime(nullptr);
  EXPECT_TRUE(no_assets.error().starts_with("error decoding response body: ")) << no_assets.error();

  release(200, R"({"assets": [{"name": "sherpa-onnx-v1.12.14-linux-x64-shared.tar.bz2"}]})");
  auto no_url = installer().install_runtime(nullptr);
  EXPECT_TRUE(no_url.error().starts_with("error decoding response body: ")) << no_url.error();

  release(200, R"({"assets": [{"name": "a", "name": "b", "browser_download_url": "x"}]})");
  EXPECT_TRUE(installer().install_runtime(nullptr).error().starts_with("error decoding response body: "));

  // Another platform's package, or the marker in another case, is not compatible.
  release(200, R"({"assets": [{"name": "sherpa-onnx-LINUX-X64-SHARED.tar.bz2", "browser_download_url": "x"},
                              {"name": "sherpa-onnx-osx-universal2-shared-no-tts.tar.bz2", "browser_download_url": "y"}]})");
  EXPECT_EQ(installer().install_runtime(nullptr).error(), "Could not locate a compatible Parakeet runtime package.");
  EXPECT_EQ(asset_requests_, 0);
}

TEST_F(ParakeetInstallerTest, ThePackageMustCarryAMatchingDigest) {
  for (const Json& digest : {Json(nullptr), Json("md5:0123"), Json("sha256:abc")}) {
    release(200, release_json(digest));
    EXPECT_EQ(installer().install_runtime(nullptr).error(), kNoPackageDigest) << digest;
  }
  EXPECT_EQ(asset_requests_, 0);

  release(200, release_json("sha256:" + sha256_of("other bytes")));
  auto mismatch = installer().install_runtime(record_progress());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "The downloaded binary archive does not match its SHA-256 digest.");
  EXPECT_FALSE(fs::exists(program()));
  EXPECT_FALSE(fs::exists(support() / "lib"));
  EXPECT_TRUE(entries(temp_dir()).empty());

  // An upper-case digest is the same digest.
  std::string upper = sha256_of(runtime_archive_);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  release(200, release_json("sha256:" + upper));
  EXPECT_TRUE(installer().install_runtime(nullptr)) << "upper-case digest";
}

// The user reads the short text; the log says what the archive did and which member did it.
TEST_F(ParakeetInstallerTest, AHostilePackageIsRefusedWithNothingWrittenOutside) {
  struct Case {
    std::vector<TarMember> members;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {{TarMember::file("pkg/bin/sherpa-onnx-offline", kProgram, 0755),
        TarMember::symlink("pkg/lib/libevil.so", "/etc/passwd")},
       "entry=pkg/lib/libevil.so reason=archive link leaving the folder"},
      // Inside by name alone; through the first link the second ends outside, at nothing.
      {{TarMember::file("pkg/bin/sherpa-onnx-offline", kProgram, 0755), TarMember::symlink("pkg/d/l2", ".."),
        TarMember::symlink("pkg/d/x/y/z/l1", "../../../l2/d/l2/../../../../canary")},
       "entry=pkg/d/x/y/z/l1 reason=archive link leaving the folder"},
      {{TarMember::file("pkg/../../evil\nline.txt", "x")},
       "entry=pkg/../../evil\\nline.txt reason=archive member leaving the folder"},
  };
  for (const auto& c : cases) {
    runtime_archive(c.members);
    auto installed = installer_logging().install_runtime(nullptr);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Failed to extract the Parakeet archive.");
    EXPECT_NE(log_text().find("parakeet install: extraction failed " + c.logged + "\n"),
              std::string::npos)
        << log_text();
    EXPECT_FALSE(fs::exists(support()));
    EXPECT_TRUE(entries(temp_dir()).empty());
  }
}

// A small archive that would unpack to gigabytes is stopped at its limit, before the member is
// written; so is one that would fill the disk. Each says so in its own words.
TEST_F(ParakeetInstallerTest, UnpackingIsLimitedInSizeAndByTheFreeSpace) {
  runtime_archive({TarMember::file("pkg/bin/sherpa-onnx-offline", kProgram, 0755),
                   TarMember::file("pkg/lib/zeros.so", std::string(100 << 20, '\0'))});
  ASSERT_LT(runtime_archive_.size(), 4096u);
  auto bomb = installer_logging().install_runtime(nullptr);
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error(), "Failed to extract the Parakeet archive: it unpacks to more than 64 MB.");
  EXPECT_NE(log_text().find("entry=pkg/lib/zeros.so reason=archive unpacks to more than 67108864 bytes"),
            std::string::npos)
      << log_text();
  EXPECT_TRUE(entries(temp_dir()).empty());
  EXPECT_FALSE(fs::exists(program()));

  runtime_archive({TarMember::file("pkg/bin/sherpa-onnx-offline", kProgram, 0755)});
  base::ExtractLimits full;
  full.keep_free_bytes = std::numeric_limits<uint64_t>::max() / 2;
  auto no_room = installer_logging(full).install_runtime(nullptr);
  ASSERT_FALSE(no_room);
  EXPECT_EQ(no_room.error(), kExtractionNoSpace);
  EXPECT_NE(log_text().find("entry=pkg/bin/sherpa-onnx-offline reason=not enough free disk space ("), std::string::npos);
  EXPECT_TRUE(entries(temp_dir()).empty());

  const base::ExtractLimits small = unpack_limits_for(1059);
  EXPECT_EQ(small.max_total_bytes, uint64_t{64} << 20);
  EXPECT_EQ(small.keep_free_bytes, uint64_t{256} << 20);
  EXPECT_EQ(unpack_limits_for(uint64_t{100} << 20).max_total_bytes, uint64_t{1600} << 20);
  EXPECT_EQ(unpack_limits_for(uint64_t{4} << 30).max_total_bytes, uint64_t{8} << 30);
}

// "{top}/d/d/…/f": `levels` components in all.
std::string deep_name(const std::string& top, size_t levels) {
  std::string name = top;
  for (size_t i = 2; i < levels; ++i) name += "/d";
  return name + "/f";
}

// Packages that make far more folders or files than any real one, or names deeper or longer:
// each is stopped with its reason for the user, the member in the log, and nothing left in the
// work folder or in the data directory.
TEST_F(ParakeetInstallerTest, PackagesBeyondWhatAnyNeedsAreRefusedWithNothingLeft) {
  const TarMember program = TarMember::file("pkg/bin/sherpa-onnx-offline", kProgram, 0755);
  const std::string too_deep = fmt::format(fmt::runtime(kExtractionTooDeep), 64, 4095);
  const std::string too_many = fmt::format(fmt::runtime(kExtractionTooManyEntries), 10000);
  struct Case {
    const char* name;
    std::vector<TarMember> members;
    std::string error;
    std::string logged;
  };
  std::vector<Case> cases;
  {
    std::vector<TarMember> members{program};
    for (int i = 0; i < 100; ++i) members.push_back(TarMember::file(deep_name("pkg/deep" + std::to_string(i), 1000), "x"));
    cases.push_back({"100 members 1000 folders deep", members, too_deep,
                     "entry=pkg/deep0/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/"});
  }
  cases.push_back({"one member past PATH_MAX", {program, TarMember::file(deep_name("pkg/deep", 2100), "x")}, too_deep,
                   "reason=archive member name longer than 4095 bytes"});
  {
    std::vector<TarMember> members{program};
    for (int i = 0; i < 200; ++i) members.push_back(TarMember::file(deep_name("pkg/m" + std::to_string(i), 60), "x"));
    cases.push_back({"many members 60 folders deep", members, too_many,
                     "entry=" + deep_name("pkg/m166", 60) + " reason=archive makes more than 10000 entries"});
  }
  {
    std::vector<TarMember> members{program};
    for (int i = 0; i < 10001; ++i) members.push_back(TarMember::dir("pkg/e/" + std::to_string(i) + "/"));
    cases.push_back({"many empty folders", members, too_many, "entry=pkg/e/9996/ reason=archive makes more than 10000 entries"});
  }
  {
    std::vector<TarMember> members{program};
    for (int i = 0; i < 10001; ++i) members.push_back(TarMember::file("pkg/t/" + std::to_string(i), ""));
    cases.push_back({"many empty files", members, too_many, "entry=pkg/t/9996 reason=archive makes more than 10000 entries"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_archive(c.members);
    EXPECT_LT(runtime_archive_.size(), 256u << 10);
    auto installed = installer_logging().install_runtime(nullptr);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_NE(log_text().find("parakeet install: extraction failed entry="), std::string::npos) << log_text();
    EXPECT_NE(log_text().find(c.logged), std::string::npos) << log_text().substr(0, 2000);
    EXPECT_FALSE(fs::exists(support()));
    EXPECT_TRUE(entries(temp_dir()).empty());
    fs::remove(work_.path() / "orvix.log");
  }
}

TEST_F(ParakeetInstallerTest, UnpackingKeepsAFloorOfFreeInodes) {
  base::ExtractLimits limits = unpack_limits_for(1);
  EXPECT_EQ(limits.keep_free_inodes, 16384u);
  EXPECT_EQ(limits.max_entries, 10000u);
  struct statvfs info {};
  ASSERT_EQ(::statvfs(temp_dir().c_str(), &info), 0);
  if (info.f_files == 0) GTEST_SKIP() << "this file system has no fixed number of inodes to run out of";
  limits.keep_free_inodes = static_cast<uint64_t>(info.f_favail) + 1000000;
  auto installed = installer_logging(limits).install_runtime(nullptr);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kExtractionNoInodes);
  EXPECT_NE(log_text().find("entry=sherpa-onnx-v1.12.14-linux-x64-shared/ reason=not enough free inodes ("),
            std::string::npos)
      << log_text();
  EXPECT_FALSE(fs::exists(support()));
  EXPECT_TRUE(entries(temp_dir()).empty());
}

TEST_F(ParakeetInstallerTest, WithoutALengthOnlyTheFinalProgressIsReported) {
  serve_ = Serve::Chunked;
  auto installed = installer().install_runtime(record_progress());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(progress(), std::vector<double>{1.0});
}

// The body of the child process that KilledInstallLeavesItsWorkOnlyInTheAppsFolder kills; it does
// nothing unless that test starts it.
TEST(ParakeetInstallerChild, InstallsTheRuntimeUntilKilled) {
  const char* support = std::getenv("ORVIX_TEST_CHILD_SUPPORT");
  const char* origin = std::getenv("ORVIX_TEST_CHILD_ORIGIN");
  if (support == nullptr || origin == nullptr) GTEST_SKIP() << "started only by the kill test";
  ParakeetInstallerOptions options;
  options.release_api_origin = origin;
  options.download_origin = std::string(origin) + "/";
  options.support_dir = support;
  (void)ParakeetInstaller(options).install_runtime(nullptr);
}

// A kill while the package downloads leaves the work folder in the data directory's own folder,
// nowhere else; the next start's clean-up removes it, and the install then works.
TEST_F(ParakeetInstallerTest, KilledInstallLeavesItsWorkOnlyInTheAppsFolder) {
  serve_ = Serve::Stall;
  const TempDir system_temp;
  base::ProcessSpec command;
  command.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=ParakeetInstallerChild.*"};
  command.env = {{"ORVIX_TEST_CHILD_SUPPORT", support().string()},
              {"ORVIX_TEST_CHILD_ORIGIN", server_.origin()},
              {"TMPDIR", system_temp.path().string()}};
  command.stdout_mode = base::StreamMode::kDiscard;
  command.stderr_mode = base::StreamMode::kDiscard;
  auto child = base::Child::spawn(command);
  ASSERT_TRUE(child) << child.error().text();
  const fs::path work_root = support() / ".install-work";
  const auto partial_archive = [&] {
    for (const auto& entry : entries(work_root)) {
      if (entry.ends_with("/archive") && fs::file_size(work_root / entry) > 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(orvix::testing::eventually(partial_archive, std::chrono::seconds(20)));
  (*child)->kill_and_reap();
  released_ = true;

  ASSERT_EQ(entries(work_root).size(), 2u);  // the work folder and its half archive
  EXPECT_TRUE(entries(work_root)[0].starts_with("orvix-parakeet-"));
  EXPECT_EQ(mode_of(work_root) & 07777, 0700u);
  EXPECT_TRUE(entries(system_temp.path()).empty());
  EXPECT_FALSE(fs::exists(program()));

  // Earlier builds left temporary copies beside the libraries and the program.
  write_text(support() / "lib" / ".libonnxruntime.so.partial-Ab12Cd", "half a library");
  write_text(support() / "lib" / "libkept.so", "a library");
  write_text(support() / "Parakeet" / ".sherpa-onnx-offline.partial-Ef34Gh", "half a program");
  write_text(support() / ".parakeet-model-Ij56Kl" / "encoder.int8.onnx", "half a model");
  write_text(support() / "ParakeetModels" / kV3 / "tokens.txt", "tokens");
  const diagnostics::DiagnosticsLogger logger{work_.path() / "orvix.log", false};
  remove_stale_install_work(support(), logger);
  EXPECT_TRUE(entries(work_root).empty());
  EXPECT_EQ(entries(support() / "lib"), std::vector<std::string>{"libkept.so"});
  EXPECT_TRUE(entries(support() / "Parakeet").empty());
  EXPECT_FALSE(fs::exists(support() / ".parakeet-model-Ij56Kl"));
  EXPECT_TRUE(fs::exists(support() / "ParakeetModels" / kV3 / "tokens.txt"));
  EXPECT_NE(log_text().find("parakeet install: removed 4 leftovers of interrupted installs"), std::string::npos)
      << log_text();

  serve_ = Serve::Ok;
  ParakeetInstallerOptions options;
  options.release_api_origin = server_.origin();
  options.download_origin = server_.origin() + "/";
  options.support_dir = support();
  auto installed = ParakeetInstaller(options).install_runtime(nullptr);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(program()), kProgram);
  EXPECT_TRUE(entries(work_root).empty());
}

TEST(ParakeetInstallerUrls, PinnedReleaseAndTheDownloadHostFromTheEnvironment) {
  ScopedEnv api(kReleaseApiOriginVariable, " http://127.0.0.1:9/api/ ");
  ScopedEnv host(kDownloadOriginVariable, "http://127.0.0.1:9/dl//");
  const ParakeetInstaller installer;
  EXPECT_EQ(installer.release_url(), "http://127.0.0.1:9/api/repos/k2-fsa/sherpa-onnx/releases/tags/v1.12.14");
  EXPECT_EQ(installer.download_url("https://github.com/k2-fsa/x.tar.bz2"), "http://127.0.0.1:9/dl/k2-fsa/x.tar.bz2");
  EXPECT_EQ(installer.download_url("https://objects.example/x"), "https://objects.example/x");

  ScopedEnv no_api(kReleaseApiOriginVariable, "  ");
  ScopedEnv no_host(kDownloadOriginVariable, std::nullopt);
  EXPECT_EQ(ParakeetInstaller().release_url(), "https://api.github.com/repos/k2-fsa/sherpa-onnx/releases/tags/v1.12.14");
  EXPECT_EQ(ParakeetInstaller().download_url("https://github.com/a"), "https://github.com/a");
}

TEST(ParakeetInstallerNames, LibraryNamesAndDigests) {
  for (const char* name : {"libonnxruntime.so", "libonnxruntime.so.1", "libonnxruntime.so.1.17.1", "a.so"}) {
    EXPECT_TRUE(is_runtime_library_name(name)) << name;
  }
  for (const char* name : {".so", "libonnxruntime.dylib", "libx.so.", "libx.so.1a", "libx.sox", "libx.so.1..2", "x.txt"}) {
    EXPECT_FALSE(is_runtime_library_name(name)) << name;
  }
  const std::string hex(64, 'A');
  EXPECT_EQ(sha256_of_digest("sha256:" + hex), std::string(64, 'a'));
  EXPECT_EQ(sha256_of_digest(std::nullopt), std::nullopt);
  EXPECT_EQ(sha256_of_digest("sha512:" + hex), std::nullopt);
  EXPECT_EQ(sha256_of_digest("sha256:" + std::string(63, 'a') + "g"), std::nullopt);
}

// --- Models -------------------------------------------------------------------------------

TEST_F(ParakeetInstallerTest, ModelFromARenamedTopFolderLandsUnderItsIdWithoutLinks) {
  auto installed = installer().install_model(kV3, record_progress());
  ASSERT_TRUE(installed) << installed.error();
  const fs::path dir = support() / "ParakeetModels" / kV3;
  EXPECT_EQ(*installed, dir);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"decoder.int8.onnx", "encoder.int8.onnx", "joiner.int8.onnx",
                                                    "test_wavs", "test_wavs/0.wav", "tokens.txt"}));
  EXPECT_EQ(read_text(dir / "tokens.txt"), "tokens");
  EXPECT_EQ(progress().back(), 1.0);
  EXPECT_TRUE(entries(temp_dir()).empty());
  // No staging folder is left beside the models.
  EXPECT_EQ(entries(support()).front(), "ParakeetModels");
  for (const auto& entry : entries(support())) EXPECT_FALSE(entry.starts_with(".parakeet-model-")) << entry;

  // Installed now: no request, no progress.
  progress_.clear();
  auto again = installer().install_model(kV3, record_progress());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, dir);
  EXPECT_EQ(model_requests_, 1);
  EXPECT_TRUE(progress().empty());
}

TEST_F(ParakeetInstallerTest, ModelIdsAreLookedUpExactly) {
  auto unknown = installer().install_model("PARAKEET-TDT-0.6B-V3-INT8", record_progress());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown modelId");
  EXPECT_EQ(model_requests_, 0);
  EXPECT_FALSE(fs::exists(support()));
}

TEST_F(ParakeetInstallerTest, AnArchiveWithoutTheModelFilesChangesNothing) {
  model_archive({TarMember::file("pkg/encoder.int8.onnx", "encoder"), TarMember::file("pkg/tokens.txt", "tokens")});
  auto installed = installer().install_model(kV3, nullptr);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Parakeet model files were not found after extraction.");
  EXPECT_TRUE(entries(support() / "ParakeetModels").empty());
  EXPECT_TRUE(entries(temp_dir()).empty());

  // Required files that are only links are not a model either: they would not be copied.
  model_archive({TarMember::file("pkg/real.onnx", "x"), TarMember::symlink("pkg/encoder.int8.onnx", "real.onnx"),
                 TarMember::file("pkg/decoder.int8.onnx", "d"), TarMember::file("pkg/joiner.int8.onnx", "j"),
                 TarMember::file("pkg/tokens.txt", "t")});
  EXPECT_EQ(installer().install_model(kV3, nullptr).error(), "Parakeet model files were not found after extraction.");
  EXPECT_TRUE(entries(support() / "ParakeetModels").empty());
}

TEST_F(ParakeetInstallerTest, AHalfCopiedModelIsReplaced) {
  write_text(support() / "ParakeetModels" / kV3 / "encoder.int8.onnx", "partial");
  write_text(support() / "ParakeetModels" / kV3 / "stale.bin", "old");
  auto installed = installer().install_model(kV3, nullptr);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(*installed / "encoder.int8.onnx"), "encoder");
  EXPECT_FALSE(fs::exists(*installed / "stale.bin"));
}

TEST_F(ParakeetInstallerTest, ACatalogueDigestIsCheckedWhenTheEntryHasOne) {
  ParakeetModel model = *ParakeetModelCatalog::model_for(kV3);
  model.sha256 = sha256_of("something else");
  auto refused = installer(model).install_model(kV3, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The downloaded model archive does not match its SHA-256 digest.");
  EXPECT_TRUE(entries(support() / "ParakeetModels").empty());

  model.sha256 = sha256_of(model_archive_);
  EXPECT_TRUE(installer(model).install_model(kV3, nullptr));
}

TEST_F(ParakeetInstallerTest, ModelDownloadErrorsNameTheModelLabel) {
  serve_ = Serve::NotFound;
  EXPECT_EQ(installer().install_model(kV3, nullptr).error(), "Failed to download model: 404 Not Found");
  serve_ = Serve::Chunked;
  auto installed = installer().install_model(kV3, record_progress());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(progress(), std::vector<double>{1.0});
}

TEST(CopyDirAll, CopiesFoldersAndFilesButNoLinks) {
  TempDir work;
  const fs::path from = work.path() / "from";
  write_text(from / "a.txt", "a");
  write_text(from / "sub" / "deeper" / "b.txt", "b");
  fs::create_symlink("a.txt", from / "link.txt");
  fs::create_directory_symlink(work.path(), from / "dir-link");
  ASSERT_TRUE(copy_dir_all(from, work.path() / "to"));
  EXPECT_EQ(entries(work.path() / "to"), (std::vector<std::string>{"a.txt", "sub", "sub/deeper", "sub/deeper/b.txt"}));
  EXPECT_EQ(read_text(work.path() / "to" / "sub" / "deeper" / "b.txt"), "b");
  EXPECT_EQ(mode_of(work.path() / "to" / "a.txt") & 07777, 0600u);

  auto missing = copy_dir_all(work.path() / "absent", work.path() / "to2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvix::core::speech::parakeet_installer
