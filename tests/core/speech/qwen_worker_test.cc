// The client against the real worker script, run by Debian's python3 with the stand-in packages
// of tests/fixtures/qwen_python (they pick their behaviour from the model id and the clip's text).
#include "core/speech/qwen_worker.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "base/unicode.h"
#include "core/speech/qwen_fixtures.h"
#include "core/speech/qwen_worker_script.h"

namespace orvix::core::speech::qwen_worker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvix::testing::process_gone;
using ::orvix::testing::QwenSandbox;
using ::orvix::testing::read_text;
using ::orvix::testing::ScopedEnv;
using ::orvix::testing::write_text;

constexpr const char* kFullId = "mlx-community/Qwen3-ASR-1.7B-8bit";

class QwenWorkerTest : public ::testing::Test {
 protected:
  QwenWorkerTest() { testing::write_good_interpreter(box_ / "venv/bin/python"); }

  QwenConfig config(std::string model = kFullId, std::string language = "auto") {
    return QwenConfig{std::move(model), std::move(language), false};
  }
  fs::path clip(const std::string& name, const std::string& text) {
    const fs::path path = box_ / "clips" / (name + ".wav");
    write_text(path, text);
    return path;
  }
  // The stand-in's records, one JSON object per load or generate.
  std::vector<base::Json> records(const std::string& event) {
    std::vector<base::Json> out;
    if (!fs::exists(box_ / "standin.log")) return out;
    const std::string text = read_text(box_ / "standin.log");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      auto record = base::Json::parse(text.substr(start, end - start));
      if (record["event"] == event) out.push_back(std::move(record));
    }
    return out;
  }
  int last_pid() {
    const auto loads = records("load");
    return loads.empty() ? -1 : loads.back()["pid"].get<int>();
  }
  std::string app_log() { return fs::exists(box_ / "orvix.log") ? read_text(box_ / "orvix.log") : std::string(); }
  size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = 0; (pos = text.find(needle, pos)) != std::string::npos; pos += needle.size()) ++n;
    return n;
  }
  std::expected<std::string, std::string> transcribe(QwenWorkerClient& client, const fs::path& wav,
                                                     const QwenConfig& c) {
    return client.transcribe(c, wav, log_, "dictation");
  }

  QwenSandbox box_;
  ScopedEnv venv_{"ORVIX_QWEN3_VENV", (box_ / "venv").string()};
  ScopedEnv hf_{"ORVIX_QWEN3_HF_HOME", (box_ / "hf1").string()};
  ScopedEnv standin_log_{"ORVIX_TEST_QWEN_LOG", (box_ / "standin.log").string()};
  diagnostics::DiagnosticsLogger log_{box_ / "orvix.log", false};
};

TEST_F(QwenWorkerTest, ReadyHandshakeStartsOneWorkerAndKeepsIt) {
  QwenWorkerClient client;
  EXPECT_FALSE(client.is_ready_for(config()));
  EXPECT_EQ(client.ensure_ready_state(config()), false);
  EXPECT_TRUE(client.is_ready_for(config()));
  EXPECT_EQ(client.ensure_ready_state(config()), true);
  // The short name normalises to the same id: the loaded model is kept.
  EXPECT_EQ(client.ensure_ready_state(config("  qwen3-asr-1.7b-8bit ")), true);
  EXPECT_TRUE(client.is_ready_for(config("QWEN3-ASR-1.7B-8BIT", "ko")));

  const auto loads = records("load");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]["model"], kFullId);
  EXPECT_EQ(loads[0]["hf_home"], (box_ / "hf1").string());
  EXPECT_EQ(loads[0]["progress_bars_off"], "1");
  EXPECT_TRUE(loads[0]["previous_alive"].is_null());
}

TEST_F(QwenWorkerTest, TranscribeSendsTheLanguageNameAndLogsTheWorker) {
  QwenWorkerClient client;
  EXPECT_EQ(transcribe(client, clip("a", "hello there"), config(kFullId, " en-GB ")),
            std::string("hello there [language=English]"));
  EXPECT_EQ(client.transcribe(config(kFullId, "ko-KR"), clip("b", "안녕하세요"), log_, "keepwarm"),
            std::string("안녕하세요 [language=Korean]"));
  const std::string log = app_log();
  EXPECT_NE(log.find("] qwen: worker ready context=dictation worker=spawned model=" + std::string(kFullId) +
                     " language=en-GB\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] qwen: worker ready context=keepwarm worker=reused model=" + std::string(kFullId) +
                     " language=ko-KR\n"),
            std::string::npos)
      << log;
}

TEST_F(QwenWorkerTest, UnknownLanguageSendsNoLanguageMember) {
  EXPECT_EQ(base::to_compact_json(transcribe_request("/tmp/a.wav", "English")),
            R"({"action":"transcribe","audioPath":"/tmp/a.wav","language":"English"})");
  EXPECT_EQ(base::to_compact_json(transcribe_request("/tmp/é.wav", "")),
            R"({"action":"transcribe","audioPath":"/tmp/é.wav"})");

  QwenWorkerClient client;
  for (const char* code : {"auto", "pt", ""}) {
    EXPECT_EQ(transcribe(client, clip("c", "plain"), config(kFullId, code)), std::string("plain [language=<none>]"))
        << code;
  }
  for (const auto& generate : records("generate")) {
    EXPECT_EQ(generate["options"], base::Json::array({"audio"}));
  }
  EXPECT_EQ(records("generate").size(), 3u);
}

TEST_F(QwenWorkerTest, NotReadyWithAnErrorFailsWithItAndReapsTheWorker) {
  QwenWorkerClient client;
  EXPECT_EQ(client.ensure_ready_state(config("test/fail-load")).error(), "weights missing for test/fail-load");
  EXPECT_TRUE(process_gone(last_pid()));
  EXPECT_FALSE(client.is_ready_for(config("test/fail-load")));
}

TEST_F(QwenWorkerTest, NotReadyWithABlankErrorFailsWithTheStderrTail) {
  QwenWorkerClient client;
  const auto result = client.ensure_ready_state(config("test/fail-blank"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("loader: no weights found\nTraceback")) << result.error();
  EXPECT_TRUE(process_gone(last_pid()));
}

TEST_F(QwenWorkerTest, PlainTextFirstLineIsAnInvalidStartupResponse) {
  QwenWorkerClient client;
  EXPECT_EQ(transcribe(client, clip("a", "x"), config("test/plain-text")).error(),
            "Qwen worker sent an invalid startup response.");
  EXPECT_TRUE(process_gone(last_pid()));
  EXPECT_EQ(records("generate").size(), 0u);
  EXPECT_EQ(app_log().find("worker ready"), std::string::npos);
}

TEST_F(QwenWorkerTest, ImportFailureEndsTheWorkerBeforeItsReadyLine) {
  // Passes the interpreter checks (started isolated with -I), then runs the worker without the packages.
  testing::write_program(box_ / "venv/bin/python",
                         std::string("[ \"$1\" = -I ] && exit 0\nexec ") + testing::kSystemPython + " \"$@\"\n");
  QwenWorkerClient client;
  const auto result = client.ensure_ready_state(config());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Qwen worker exited unexpectedly (exit status: 1). Traceback"))
      << result.error();
  EXPECT_TRUE(result.error().ends_with("ModuleNotFoundError: No module named 'mlx_audio'")) << result.error();
}

TEST_F(QwenWorkerTest, HandshakeTimeOutKillsAndReapsTheWorker) {
  QwenWorkerClient client(WorkerLimits{1s, 30s});
  EXPECT_EQ(client.ensure_ready_state(config("test/hang")).error(), "Qwen worker did not start within 1 second.");
  ASSERT_EQ(records("load").size(), 1u);
  EXPECT_TRUE(process_gone(last_pid()));
  EXPECT_FALSE(client.is_ready_for(config("test/hang")));
}

TEST_F(QwenWorkerTest, RequestTimeOutKillsTheWorkerAndTheNextCallStartsAnother) {
  QwenWorkerClient client(WorkerLimits{30s, 1s});
  EXPECT_EQ(transcribe(client, clip("a", "hang"), config()).error(), "Qwen worker did not answer within 1 second.");
  EXPECT_TRUE(process_gone(last_pid()));
  EXPECT_FALSE(client.is_ready_for(config()));
  EXPECT_EQ(transcribe(client, clip("b", "next"), config()), std::string("next [language=<none>]"));
  EXPECT_EQ(records("load").size(), 2u);
  EXPECT_EQ(count(app_log(), "worker=spawned"), 2u);
}

TEST_F(QwenWorkerTest, DeathDuringARequestIsReportedWithStatusAndTail) {
  QwenWorkerClient client;
  EXPECT_EQ(transcribe(client, clip("a", "die"), config()).error(),
            "Qwen worker exited unexpectedly (exit status: 3). fatal: decoder crashed");
  EXPECT_FALSE(client.is_ready_for(config()));
  EXPECT_EQ(transcribe(client, clip("b", "again"), config()), std::string("again [language=<none>]"));
  EXPECT_EQ(count(app_log(), "worker=spawned"), 2u);
}

TEST_F(QwenWorkerTest, WorkerThatDiedBetweenCallsIsReplaced) {
  QwenWorkerClient client;
  ASSERT_EQ(client.ensure_ready_state(config()), false);
  const int first = last_pid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // Until the kill lands the worker may still look alive.
  for (int i = 0; i < 500 && client.is_ready_for(config()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(client.is_ready_for(config()));
  EXPECT_EQ(transcribe(client, clip("a", "fresh"), config()), std::string("fresh [language=<none>]"));
  EXPECT_NE(last_pid(), first);
  EXPECT_NE(app_log().find("worker=spawned"), std::string::npos);
}

TEST_F(QwenWorkerTest, KeyChangeShutsTheOldWorkerDownBeforeTheNewOneStarts) {
  QwenWorkerClient client;
  ASSERT_EQ(client.ensure_ready_state(config()), false);
  const int first = last_pid();
  {
    ScopedEnv other_home("ORVIX_QWEN3_HF_HOME", (box_ / "hf2").string());
    EXPECT_FALSE(client.is_ready_for(config()));
    EXPECT_EQ(client.ensure_ready_state(config()), false);
    EXPECT_TRUE(client.is_ready_for(config()));
  }
  EXPECT_TRUE(process_gone(first));
  const auto loads = records("load");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1]["hf_home"], (box_ / "hf2").string());
  // The new worker, while loading, found the old one already gone (killed and reaped).
  EXPECT_EQ(loads[1]["previous_alive"], false);
  // Another model id is another key as well.
  EXPECT_EQ(client.ensure_ready_state(config("test/other")), false);
  EXPECT_EQ(records("load").back()["model"], "test/other");
  EXPECT_EQ(records("load").back()["previous_alive"], false);
}

TEST_F(QwenWorkerTest, FailedRequestsKeepTheWorker) {
  QwenWorkerClient client;
  EXPECT_EQ(transcribe(client, clip("a", "fail"), config()).error(), "decoder failed on this clip");
  EXPECT_EQ(transcribe(client, clip("b", "fail-blank"), config()).error(), "Qwen worker request failed.");
  EXPECT_EQ(transcribe(client, clip("c", "no-text"), config()), std::string(""));
  EXPECT_NE(transcribe(client, box_ / "missing.wav", config()).error().find("No such file"), std::string::npos);
  EXPECT_EQ(records("load").size(), 1u);
  EXPECT_EQ(count(app_log(), "worker=reused"), 3u);
}

TEST_F(QwenWorkerTest, NoInterpreterStartsNothing) {
  ScopedEnv empty("ORVIX_QWEN3_VENV", (box_ / "no-venv").string());
  QwenWorkerClient client;
  EXPECT_FALSE(client.is_ready_for(config()));
  EXPECT_EQ(client.ensure_ready_state(config()).error(), "Qwen runtime not found. Install Qwen from the Models screen.");
  EXPECT_EQ(transcribe(client, clip("a", "x"), config()).error(),
            "Qwen runtime not found. Install Qwen from the Models screen.");
  EXPECT_EQ(records("load").size(), 0u);
}

TEST_F(QwenWorkerTest, AudioPathMustBeText) {
  QwenWorkerClient client;
  EXPECT_EQ(transcribe(client, fs::path(std::string("/tmp/bad\xff.wav")), config()).error(),
            "Audio path contains unsupported characters.");
  EXPECT_EQ(records("load").size(), 0u);
}

TEST_F(QwenWorkerTest, ResetAndDestructionStopTheWorker) {
  int first = -1;
  {
    QwenWorkerClient client;
    ASSERT_EQ(client.ensure_ready_state(config()), false);
    first = last_pid();
    client.reset();
    EXPECT_TRUE(process_gone(first));
    EXPECT_FALSE(client.is_ready_for(config()));
    client.reset();
    ASSERT_EQ(client.ensure_ready_state(config()), false);
  }
  EXPECT_NE(last_pid(), first);
  EXPECT_TRUE(process_gone(last_pid()));
}

TEST_F(QwenWorkerTest, FailedRequestWithABlankErrorCarriesTheStderrTail) {
  auto key = desired_worker_key("test/stderr-noise");
  ASSERT_TRUE(key.has_value()) << key.error();
  auto worker = WorkerProcess::spawn(*key);
  ASSERT_TRUE(worker.has_value()) << worker.error();
  ASSERT_TRUE((*worker)->handshake(30s).has_value());
  for (int i = 0; i < 500 && (*worker)->stderr_tail().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ((*worker)->stderr_tail(), "warming up\n");
  EXPECT_EQ((*worker)->send_request(transcribe_request(clip("a", "fail-blank").native(), ""), 30s).error(),
            "warming up");
  EXPECT_EQ((*worker)->send_request(base::OrderedJson{{"action", "dance"}}, 30s).error(), "Unsupported action: dance");
  EXPECT_EQ((*worker)->send_request(base::OrderedJson{{"audioPath", "x"}}, 30s).error(), "Unsupported action: None");
  EXPECT_EQ((*worker)->send_request(transcribe_request(clip("b", " padded ").native(), "German"), 30s),
            std::string("padded [language=German]"));
  EXPECT_TRUE((*worker)->is_alive());
  const int pid = (*worker)->pid();
  (*worker)->shutdown();
  EXPECT_FALSE((*worker)->is_alive());
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(QwenWorkerTest, LaunchFailureGivesTheSystemText) {
  auto worker = WorkerProcess::spawn(WorkerKey{box_ / "nowhere/python", kFullId, box_ / "hf1"});
  ASSERT_FALSE(worker.has_value());
  EXPECT_EQ(worker.error(), "No such file or directory (os error 2)");
}

TEST(QwenWorkerKey, PathsCompareByComponentsAndModelsByBytes) {
  const WorkerKey key{"/v/bin/python", kFullId, "/h"};
  EXPECT_EQ(key, (WorkerKey{"/v//bin/python", kFullId, "/h/"}));
  EXPECT_EQ(key, (WorkerKey{"/v/./bin/python", kFullId, "/h"}));
  EXPECT_FALSE(key == (WorkerKey{"/v/bin/python3", kFullId, "/h"}));
  EXPECT_FALSE(key == (WorkerKey{"/v/bin/python", "mlx-community/qwen3-asr-1.7b-8bit", "/h"}));
  EXPECT_FALSE(key == (WorkerKey{"/v/bin/python", kFullId, "/h2"}));
}

TEST(QwenWorkerProtocol, ReadyAndAnswerLines) {
  struct ReadyCase {
    const char* line;
    std::optional<bool> ready;
    std::optional<std::string> error;
  };
  const ReadyCase ready_cases[] = {
      {"{\"ready\": true, \"modelId\": \"m\"}\n", true, std::nullopt},
      {"{\"ready\": false, \"error\": \"boom\"}\n", false, "boom"},
      {"{\"ready\": false, \"error\": null}", false, std::nullopt},
      {"{\"modelId\": \"m\"}\n", std::nullopt, std::nullopt},
      {"{\"ready\": \"yes\"}\n", std::nullopt, std::nullopt},
      {"{\"ready\": false, \"error\": 3}\n", std::nullopt, std::nullopt},
      {"{\"ready\": true, \"ready\": true}\n", std::nullopt, std::nullopt},
      {"[true]\n", std::nullopt, std::nullopt},
      {"Loading weights\n", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : ready_cases) {
    const auto parsed = parse_ready_response(c.line);
    ASSERT_EQ(parsed.has_value(), c.ready.has_value()) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->ready, *c.ready) << c.line;
    EXPECT_EQ(parsed->error, c.error) << c.line;
  }

  const auto ok = parse_worker_response("{\"ok\": true}\n");
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->text, std::nullopt);
  const auto failed = parse_worker_response("{\"ok\": false, \"text\": null, \"error\": \"e\", \"extra\": 1}");
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->error, std::optional<std::string>("e"));
  EXPECT_FALSE(parse_worker_response("{\"text\": \"t\"}").has_value());
  EXPECT_FALSE(parse_worker_response("{\"ok\": true, \"text\": 5}").has_value());
  EXPECT_FALSE(parse_worker_response("ok").has_value());
}

TEST(QwenWorkerStderrTail, KeepsTheLastBytesAsValidText) {
  StderrTail tail;
  append_stderr_tail(tail, "  first line \t");
  EXPECT_EQ(*tail.text.lock_ignoring_poison(), "first line\n");

  StderrTail long_tail;
  for (int i = 0; i < 100; ++i) append_stderr_tail(long_tail, std::string(99, static_cast<char>('a' + i % 26)));
  const std::string kept = *long_tail.text.lock_ignoring_poison();
  EXPECT_EQ(kept.size(), kStderrTailBytes);
  std::string all;
  for (int i = 0; i < 100; ++i) all += std::string(99, static_cast<char>('a' + i % 26)) + "\n";
  EXPECT_EQ(kept, all.substr(all.size() - kStderrTailBytes));

  // 4096 - 1 bytes of "é" (two bytes each) cannot end on a boundary: the cut moves forward.
  StderrTail wide;
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "é";
  append_stderr_tail(wide, accents);
  const std::string cut = *wide.text.lock_ignoring_poison();
  EXPECT_TRUE(base::is_valid_utf8(cut));
  EXPECT_EQ(cut.size(), kStderrTailBytes - 1);
  EXPECT_TRUE(cut.ends_with("é\n"));
}

TEST(QwenWorkerScript, FollowsTheProtocolItsClientSpeaks) {
  const std::string_view script = worker_script();
  EXPECT_TRUE(script.starts_with("import json\n"));
  EXPECT_NE(script.find("from mlx_audio.stt import load\n"), std::string_view::npos);
  EXPECT_NE(script.find("\"mlx-community/Qwen3-ASR-1.7B-8bit\""), std::string_view::npos);
  EXPECT_NE(script.find("ensure_ascii=False"), std::string_view::npos);
  EXPECT_NE(script.find("\"Unsupported action: "), std::string_view::npos);
}

}  // namespace
}  // namespace orvix::core::speech::qwen_worker
