// Model installs through the request router against a model hub on 127.0.0.1: the whole Whisper
// install (progress events, status, refusals, a second model alongside, adoption, the real
// whisper-cli transcribing the installed model) and the jobs of the other providers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/sha256.h"
#include "core/controller/models.h"
#include "core/core_state_fixture.h"
#include "core/install_jobs.h"
#include "core/speech/parakeet_installer.h"
#include "core/speech/parakeet_runner.h"
#include "core/speech/speech_fixtures.h"
#include "support/loopback_server.h"
#include "support/tar_maker.h"

namespace orvix::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;
using controller::testing::eventually;
using orvix::testing::LoopbackServer;
using Reply = std::expected<Json, std::string>;

std::string sha256_of(const std::string& bytes) {
  base::Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

// Holds a download part-way until the test opens it.
class Gate {
 public:
  void wait_open() {
    std::unique_lock hold(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait_for(hold, 120s, [this] { return open_; });
  }
  void open() {
    std::lock_guard hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool reached() {
    std::lock_guard hold(mutex_);
    return reached_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

class ModelInstallTest : public testing::CoreStateFixture {
 protected:
  ModelInstallTest() { capture_events(); }

  void use_installers(speech::whisper_installer::WhisperInstallerOptions whisper) {
    auto options = std::make_shared<InstallerOptions>();
    options->whisper = std::move(whisper);
    options->whisper.pause = [](std::chrono::milliseconds) {};
    state_.installers = options;
  }

  Json status(const char* method = "get_whisper_install_status") {
    auto payload = request(method, Json::object());
    EXPECT_TRUE(payload) << payload.error();
    return payload ? *payload : Json();
  }

  std::vector<Json> progress_of(const std::string& type, const std::string& model_id) const {
    std::vector<Json> out;
    for (auto& event : captured_events_of(type))
      if (event["modelId"] == model_id) out.push_back(event);
    return out;
  }
};

// The catalog "tiny" with its real size and file name, served by the test: a scripted model
// padded to that size, so that once installed the engine's own lookup finds it. The digest is the
// scripted file's; everything else is the real catalog.
TEST_F(ModelInstallTest, WhisperInstallEndToEndThroughTheRouter) {
  REQUIRE_REAL_WHISPER_CLI();
  const speech::WhisperModel real_tiny = *speech::WhisperModelCatalog::model_for("tiny");
  const fs::path work = home_.path() / "work";
  fs::create_directories(work);
  const fs::path source = work / "tiny.bin";
  ::orvix::testing::run_helper({"python3", (::orvix::testing::fixtures_dir() / "make_scripted_ggml.py").string(),
                                source.string(), "please book a table for two at seven", "1.0", "--pad-to",
                                std::to_string(real_tiny.size)});
  const std::string tiny_bytes = ::orvix::testing::read_text(source);
  ASSERT_EQ(tiny_bytes.size(), real_tiny.size);
  const std::string other_bytes(300000, 'b');

  speech::WhisperModel tiny = real_tiny;
  tiny.sha256 = sha256_of(tiny_bytes);
  speech::WhisperModel other = *speech::WhisperModelCatalog::model_for("base.en");
  other.size = other_bytes.size();
  other.sha256 = sha256_of(other_bytes);

  Gate gate;
  LoopbackServer hub([&](httplib::Server& s) {
    s.Get("/" + tiny.repository + "/resolve/" + tiny.revision + "/" + tiny.file_name,
          [&](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(tiny_bytes.size(), "application/octet-stream",
                                     [&](size_t offset, size_t, httplib::DataSink& sink) {
                                       // A quarter goes at once, then the download waits for the test.
                                       if (offset >= tiny_bytes.size() / 4 && !gate.reached()) gate.wait_open();
                                       const size_t piece = std::min<size_t>(1 << 20, tiny_bytes.size() - offset);
                                       return sink.write(tiny_bytes.data() + offset, piece);
                                     });
          });
    s.Get("/" + other.repository + "/resolve/" + other.revision + "/" + other.file_name,
          [&](const httplib::Request&, httplib::Response& res) { res.set_content(other_bytes, "application/octet-stream"); });
  });
  speech::whisper_installer::WhisperInstallerOptions whisper;
  whisper.hub_origin = hub.origin();
  whisper.catalog = [&](std::string_view id) -> std::optional<speech::WhisperModel> {
    if (id == tiny.id) return tiny;
    if (id == other.id) return other;
    return speech::WhisperModelCatalog::model_for(id);
  };
  use_installers(std::move(whisper));
  ASSERT_TRUE(request("set_whisper_binary_path", Json{{"path", ::orvix::testing::real_whisper_cli().string()}}));

  auto first = std::async(std::launch::async, [&] { return request("install_whisper", Json{{"modelId", "tiny"}}); });
  ASSERT_TRUE(eventually([&] { return gate.reached(); }, 60s));
  ASSERT_TRUE(eventually([&] { return !progress_of("whisper_progress", "tiny").empty(); }));

  // Mid-way: busy with that model, part-way through.
  const Json mid = status();
  EXPECT_EQ(mid["busy"], true);
  EXPECT_EQ(mid["modelId"], "tiny");
  EXPECT_EQ(mid["stage"], "model");
  EXPECT_GT(mid["progress"].get<double>(), 0.0);
  EXPECT_LT(mid["progress"].get<double>(), 1.0);
  EXPECT_TRUE(mid["message"].get<std::string>().starts_with("model ")) << mid["message"];

  // The same model again is refused at once; another model installs alongside and is adopted.
  auto again = request("install_whisper", Json{{"modelId", "tiny"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Install already in progress for this model");
  auto second = request("install_whisper", Json{{"modelId", "base.en"}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["whisperModelId"], "base.en");
  EXPECT_EQ(::orvix::testing::read_text(diagnostics::support_dir() / "WhisperModels" / other.file_name), other_bytes);
  EXPECT_FALSE(first.wait_for(0s) == std::future_status::ready);
  const Json during = status();
  ASSERT_EQ(during["jobs"].size(), 1u);
  EXPECT_EQ(during["jobs"][0]["modelId"], "tiny");

  gate.open();
  const Reply reply = first.get();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, *request("get_config", Json::object()));
  EXPECT_EQ((*reply)["whisperModelId"], "tiny");
  EXPECT_EQ((*reply)["activeSttModelId"], "tiny");
  EXPECT_EQ((*reply)["sttProvider"], "whisper");

  // The table is empty again.
  EXPECT_EQ(base::to_compact_json(status()),
            R"({"busy":false,"failed":[],"jobs":[],"message":null,"modelId":null,"progress":null,"stage":null})");

  // Progress from "model 0%" to "model 100%", never backwards, never above 1.
  const auto events = progress_of("whisper_progress", "tiny");
  ASSERT_GE(events.size(), 100u);
  EXPECT_EQ(events.front()["message"], "model 0%");
  EXPECT_EQ(events.back()["message"], "model 100%");
  EXPECT_EQ(events.back()["progress"], 1.0);
  double last = 0.0;
  for (const auto& event : events) {
    EXPECT_EQ(event["stage"], "model");
    const double p = event["progress"].get<double>();
    EXPECT_GE(p, last);
    EXPECT_LE(p, 1.0);
    last = p;
  }
  EXPECT_EQ(progress_of("whisper_progress", "base.en").back()["message"], "model 100%");

  // The installer's analytics record, previous id from before the change.
  std::vector<analytics::PropertyMap> changes;
  for (const auto& call : sink()->calls())
    if (call.operation == "track" && call.texts.size() > 1 && call.texts[1] == "Whisper Model Changed")
      changes.push_back(*call.properties);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].at("source"), "installer");
  EXPECT_EQ(changes[1].at("previous_model_id"), "base.en");
  EXPECT_EQ(changes[1].at("new_model_id"), "tiny");

  // The selected model is found by the engine and transcribes through the real whisper-cli.
  const fs::path speech_wav = work / "speech.wav";
  ::orvix::testing::make_speech_wav(speech_wav, "Please book a table for two at seven.");
  auto guard = state_.controller->lock();
  ASSERT_TRUE(guard);
  EXPECT_TRUE((*guard)->whisper.is_available());
  auto text = (*guard)->whisper.transcribe_file(speech_wav, "en");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "please book a table for two at seven");
}

TEST_F(ModelInstallTest, FailedWhisperInstallRepliesWithItsTextAndLeavesNoEntry) {
  LoopbackServer hub([](httplib::Server& s) {
    s.Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  });
  speech::whisper_installer::WhisperInstallerOptions whisper;
  whisper.hub_origin = hub.origin();
  use_installers(std::move(whisper));
  const Json before = *request("get_config", Json::object());

  auto reply = request("install_whisper", Json{{"modelId", "tiny"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Whisper model download failed after 3 attempts: server returned HTTP 404 Not Found");
  EXPECT_EQ(status()["busy"], false);
  EXPECT_EQ(status()["failed"], (Json::array({{{"message", reply.error()}, {"modelId", "tiny"}}})));
  EXPECT_EQ(*request("get_config", Json::object()), before);
  EXPECT_TRUE(progress_of("whisper_progress", "tiny").empty());
}

TEST_F(ModelInstallTest, IntactModelStillSendsOneProgressEvent) {
  const std::string bytes = "a model that is already here";
  speech::WhisperModel model = *speech::WhisperModelCatalog::model_for("small.en");
  model.size = bytes.size();
  model.sha256 = sha256_of(bytes);
  speech::whisper_installer::WhisperInstallerOptions whisper;
  whisper.hub_origin = "http://127.0.0.1:1";  // never asked
  whisper.catalog = [&](std::string_view) -> std::optional<speech::WhisperModel> { return model; };
  use_installers(std::move(whisper));
  fs::create_directories(diagnostics::support_dir() / "WhisperModels");
  ::orvix::testing::write_text(diagnostics::support_dir() / "WhisperModels" / model.file_name, bytes);

  auto reply = request("install_whisper", Json{{"modelId", "small.en"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["whisperModelId"], "small.en");
  const auto events = progress_of("whisper_progress", "small.en");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"message", "model 100%"},
                             {"modelId", "small.en"},
                             {"progress", 1.0},
                             {"stage", "model"},
                             {"type", "whisper_progress"}}));
}

// An id that could name a path outside the models folders never reaches an installer.
TEST_F(ModelInstallTest, ModelIdsThatCouldLeaveTheModelsFolderAreRefused) {
  for (const char* method : {"install_whisper", "install_parakeet"}) {
    for (const char* id : {"../tiny", "/etc/tiny", "a\\b"}) {
      auto reply = request(method, Json{{"modelId", id}});
      ASSERT_FALSE(reply) << method << " " << id;
      EXPECT_EQ(reply.error(), controller::kModelIdNotAPathName) << method << " " << id;
    }
  }
  EXPECT_EQ(status()["busy"], false);
  EXPECT_EQ(status("get_parakeet_install_status")["busy"], false);
}

TEST_F(ModelInstallTest, QwenJobEndsWithItsText) {
  auto qwen = request("install_qwen", Json{{"modelId", "mlx-community/Qwen3-ASR-1.7B-8bit"}});
  ASSERT_FALSE(qwen);
  EXPECT_EQ(qwen.error(), "Qwen setup is currently supported only on Apple Silicon Macs.");
  EXPECT_EQ(status("get_qwen_install_status")["busy"], false);
  EXPECT_TRUE(captured_events_of("qwen_progress").empty());
}

// The runtime package and the model archive, written by the test, served with a release record
// on 127.0.0.1: the runtime's program is the recogniser stand-in, which then transcribes with the
// installed model, its libraries on the search path.
TEST_F(ModelInstallTest, ParakeetInstallEndToEndThroughTheRouter) {
  const std::string top = "sherpa-onnx-v1.12.14-linux-x64-shared";
  const fs::path work = home_.path() / "work";
  fs::create_directories(work / "tmp");
  using orvix::testing::TarMember;
  orvix::testing::write_tar_bz2(
      work / "runtime.tar.bz2",
      {TarMember::file(top + "/bin/sherpa-onnx-offline", ::orvix::testing::read_text(::orvix::testing::sherpa_standin()), 0755),
       TarMember::file(top + "/lib/libonnxruntime.so", std::string(300000, 'o')),
       TarMember::file(top + "/lib/libsherpa-onnx-c-api.so", "c api")});
  orvix::testing::write_tar_bz2(
      work / "model.tar.bz2",
      {TarMember::file("sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/encoder.int8.onnx", std::string(400000, 'e')),
       TarMember::file("sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/decoder.int8.onnx", "decoder"),
       TarMember::file("sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/joiner.int8.onnx", "joiner"),
       TarMember::file("sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/tokens.txt", "tokens")});
  const std::string runtime_bytes = ::orvix::testing::read_text(work / "runtime.tar.bz2");
  const std::string model_bytes = ::orvix::testing::read_text(work / "model.tar.bz2");
  const std::string asset_path = "/k2-fsa/sherpa-onnx/releases/download/v1.12.14/" + top + ".tar.bz2";
  LoopbackServer host([&](httplib::Server& s) {
    s.Get("/repos/k2-fsa/sherpa-onnx/releases/tags/v1.12.14", [&](const httplib::Request&, httplib::Response& res) {
      const Json release{{"assets", Json::array({Json{{"name", top + ".tar.bz2"},
                                                      {"browser_download_url", "https://github.com" + asset_path},
                                                      {"digest", "sha256:" + sha256_of(runtime_bytes)}}})}};
      res.set_content(release.dump(), "application/json");
    });
    s.Get(asset_path, [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(runtime_bytes, "application/octet-stream");
    });
    s.Get("/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2",
          [&](const httplib::Request&, httplib::Response& res) { res.set_content(model_bytes, "application/octet-stream"); });
  });
  auto options = std::make_shared<InstallerOptions>();
  options->parakeet.release_api_origin = host.origin();
  options->parakeet.download_origin = host.origin();
  options->parakeet.temp_dir = work / "tmp";
  state_.installers = options;

  auto reply = request("install_parakeet", Json{{"modelId", "parakeet-tdt-0.6b-v3-int8"}});
  ASSERT_TRUE(reply) << reply.error();
  const fs::path program = diagnostics::support_dir() / "Parakeet" / "sherpa-onnx-offline";
  const fs::path model_dir = diagnostics::support_dir() / "ParakeetModels" / "parakeet-tdt-0.6b-v3-int8";
  EXPECT_EQ((*reply)["activeSttModelId"], "parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ((*reply)["sttProvider"], "parakeet");
  EXPECT_EQ((*reply)["parakeetModelId"], "parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ((*reply)["parakeetBinaryPath"], program.string());
  EXPECT_EQ((*reply)["parakeetModelPath"], model_dir.string());
  EXPECT_EQ(*reply, *request("get_config", Json::object()));
  EXPECT_EQ(status("get_parakeet_install_status")["busy"], false);
  EXPECT_TRUE(::orvix::testing::entries_of(work / "tmp").empty());

  // "binary" progress to 100 %, then "model" progress to 100 %.
  const auto events = progress_of("parakeet_progress", "parakeet-tdt-0.6b-v3-int8");
  ASSERT_GE(events.size(), 2u);
  const auto first_model =
      std::find_if(events.begin(), events.end(), [](const Json& event) { return event["stage"] == "model"; });
  ASSERT_NE(first_model, events.begin());
  ASSERT_NE(first_model, events.end());
  for (auto it = events.begin(); it != first_model; ++it) EXPECT_EQ((*it)["stage"], "binary");
  for (auto it = first_model; it != events.end(); ++it) EXPECT_EQ((*it)["stage"], "model");
  EXPECT_EQ((first_model - 1)->at("message"), "binary 100%");
  EXPECT_EQ(events.back()["message"], "model 100%");

  // The stand-in, installed as the runtime, transcribes with the installed model.
  const fs::path record = work / "runs.jsonl";
  ::orvix::testing::ScopedEnv record_env("SHERPA_STANDIN_RECORD", record.string());
  ::orvix::testing::ScopedEnv library_env(speech::kLibraryPathVariable, std::nullopt);
  const fs::path wav = work / "clip.wav";
  ::orvix::testing::write_tone_wav(wav, 0.2, 0.2);
  auto guard = state_.controller->lock();
  ASSERT_TRUE(guard);
  EXPECT_TRUE((*guard)->parakeet.is_available());
  auto text = (*guard)->parakeet.transcribe_file(wav, "");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "hello from the recogniser");
  const auto runs = ::orvix::testing::standin_runs(record);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["args"][0], "--encoder=" + (model_dir / "encoder.int8.onnx").string());
  EXPECT_EQ(runs[0]["library_path"], (diagnostics::support_dir() / "lib").string());
  EXPECT_EQ(::orvix::testing::read_text(diagnostics::support_dir() / "lib" / "libonnxruntime.so"), std::string(300000, 'o'));
  EXPECT_EQ(::orvix::testing::read_text(program), ::orvix::testing::read_text(::orvix::testing::sherpa_standin()));
}

TEST_F(ModelInstallTest, PoisonedControllerEndsTheJobAndClearsTheEntry) {
  testing::poison(*state_.controller);
  for (const char* method : {"install_whisper", "install_parakeet", "install_qwen"}) {
    auto reply = request(method, Json{{"modelId", "tiny"}});
    ASSERT_FALSE(reply) << method;
    EXPECT_EQ(reply.error(), "Lock poisoned") << method;
  }
  EXPECT_EQ(status()["busy"], false);
  EXPECT_EQ(status("get_parakeet_install_status")["busy"], false);
  EXPECT_EQ(status("get_qwen_install_status")["busy"], false);
}

}  // namespace
}  // namespace orvix::core
