// The app bundle as the build lays it out, copied away from the build tree and started from
// there: what it ships (whisper-cli beside the program, the spoken recordings and the manifest of
// the speech-to-text check) is found with no ORVIX_WHISPER_BIN and no build folder to fall back on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "base/json_text.h"
#include "base/process.h"
#include "core/speech/speech_fixtures.h"
#include "support/test_support.h"

extern char** environ;

namespace orvix::app {
namespace {

namespace fs = std::filesystem;
using base::Json;

const fs::path kBundle = fs::path(ORVIX_BINARY_DIR) / "Orvix.app";

// The answer the app writes to diagnostics.json, once it is there and whole.
std::optional<Json> await_answer(const fs::path& path, base::Child& app, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path)) {
      auto parsed = base::parse_ordered_json_strict(orvix::testing::read_text(path));
      if (parsed) return Json::parse(parsed->dump());
    }
    if (app.wait_for(std::chrono::milliseconds(100))) return std::nullopt;  // it ended
  }
  return std::nullopt;
}

TEST(BuiltBundle, StandsAloneWithItsWhisperCliAndTheSpeechToTextRecordings) {
  ASSERT_TRUE(fs::is_regular_file(kBundle / "Contents/MacOS/whisper-cli")) << "the build places whisper-cli in " << kBundle;
  orvix::testing::TempDir root;
  const fs::path bundle = root / "Orvix.app";
  fs::copy(kBundle, bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  orvix::testing::TempDir home;
  const fs::path model = root / "scripted.bin";
  orvix::testing::make_scripted_model(model, "hello", "0.5");

  base::ProcessSpec command{.argv = {(bundle / "Contents/MacOS/orvix").string()}};
  // Nothing of the calling environment points the app anywhere.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name(*entry, std::strcspn(*entry, "="));
    if (name.starts_with("ORVIX_")) command.env.emplace_back(name, std::nullopt);
  }
  command.env.insert(command.env.end(), {{"HOME", home.path().string()},
                                         {"DISPLAY", std::nullopt},
                                         {"WAYLAND_DISPLAY", std::nullopt},
                                         {"ORVIX_STT_PROVIDER", "whisper"},
                                         {"ORVIX_WHISPER_MODEL_PATH", model.string()},
                                         {"ORVIX_DIAGNOSTICS_SERVICE", "1"}});
  command.stdout_mode = base::StreamMode::kPipe;
  command.stderr_mode = base::StreamMode::kDiscard;
  auto child = base::Child::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  base::Child& app = **child;
  char first = 0;
  ASSERT_EQ(::read(app.stdout_fd(), &first, 1), 1);  // the address line: the app runs

  const fs::path data = home / "Library/Application Support/Orvix";
  const fs::path staged = data / "staged.request";
  orvix::testing::write_text(staged, "self-check stt-check");
  ASSERT_EQ(::chmod(staged.c_str(), 0600), 0);
  fs::rename(staged, data / "diagnostics.request");
  const auto answer = await_answer(data / "diagnostics.json", app, std::chrono::seconds(240));
  ::kill(app.pid(), SIGTERM);
  (void)app.wait_for(std::chrono::seconds(20));
  ASSERT_TRUE(answer.has_value()) << orvix::testing::read_text(home / "Library/Logs/Orvix/orvix.log");

  // whisper-cli is the one beside the program.
  EXPECT_NE((*answer)["engine"]["summary"].get<std::string>().find("Binary: whisper-cli (bundled)"), std::string::npos)
      << (*answer)["engine"];
  EXPECT_TRUE((*answer)["selfCheck"]["engineAvailable"].get<bool>());
  // The check found its cases and their recordings in the bundle, and the engine heard "hello".
  const Json& results = (*answer)["sttCheck"]["results"];
  ASSERT_EQ(results.size(), 2u) << (*answer)["sttCheck"];
  EXPECT_EQ(results[0]["id"], "en_hello");
  EXPECT_EQ(results[1]["id"], "ko_dae-han-min-guk");
  for (const Json& result : results) EXPECT_TRUE(result["error"].is_null()) << result;
  // The transcript leaves the app redacted, as the log is.
  EXPECT_EQ(results[0]["normalizedTranscript"], "[redacted, chars=5]");
  EXPECT_TRUE(results[0]["ok"].get<bool>());
}

}  // namespace
}  // namespace orvix::app
