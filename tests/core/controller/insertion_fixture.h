// A controller ready to dictate over the headless platform: the headless microphone as the
// process's audio input, the whisper-cli stand-in and a model file as the engine's custom paths,
// an editor and a browser running, and the focus in the editor's text field.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/audio_capture.h"
#include "core/controller/controller.h"
#include "core/controller/controller_fixture.h"
#include "core/history.h"
#include "support/test_support.h"

namespace orvix::core::controller::testing {

inline const FrontmostApp kEditor{101, "com.example.editor", "Editor"};
inline const FrontmostApp kBrowser{202, std::nullopt, "Browser"};

class InsertionFixture : public ControllerFixture {
 protected:
  InsertionFixture() {
    backends_.audio_input->set_devices({platform::RawInputDevice{7, "USB Mic", 1}});
    backends_.audio_input->set_default_input_device(7);
    audio_capture::set_audio_input(backends_.audio_input);
    backends_.workspace->set_running_apps({platform::RunningApp{kEditor.pid, kEditor.bundle_id, kEditor.localized_name},
                                           platform::RunningApp{kBrowser.pid, kBrowser.bundle_id,
                                                                kBrowser.localized_name}});
    focus(kEditor.pid, "AXTextField");
    orvix::testing::write_text(model_path(), "model bytes");
  }
  ~InsertionFixture() override { audio_capture::set_audio_input(nullptr); }

  std::filesystem::path model_path() const { return home_.path() / "model.bin"; }

  // Settings for a Whisper dictation with the stand-in program, plus the given members (JSON
  // members without the braces).
  std::string settings_json(const std::string& extra = "") const {
    std::string json = fmt::format(
        R"({{"stt_provider": "whisper", "active_stt_model_id": "tiny", "whisper_model_path": "{}",)"
        R"( "whisper_binary_path": "{}")",
        model_path().string(), (orvix::testing::fixtures_dir() / "bin" / "whisper-cli-standin").string());
    if (!extra.empty()) json += ", " + extra;
    return json + "}";
  }

  // The focused element: its application's pid and its role.
  void focus(std::optional<int32_t> pid, std::optional<std::string> role) {
    backends_.accessibility->set_focused_app_pid(pid);
    backends_.accessibility->set_focused_element(platform::FocusedElement{pid, std::move(role), std::nullopt, std::nullopt});
  }

  SharedController make_controller(const std::string& extra_settings = "") {
    shared_ = build_shared(settings_json(extra_settings));
    return shared_;
  }

  // Runs the action with the controller mutex held, as the engine-event pump does.
  template <typename Action>
  void with_controller(Action&& action) {
    auto guard = shared_->lock();
    ASSERT_TRUE(guard.has_value());
    action(**guard);
  }
  void send(const TranscriptionEvent& event) {
    with_controller([&](CoreController& c) { c.handle_transcription_event(event); });
  }
  AppState state() {
    AppState now = AppState::Idle;
    with_controller([&](CoreController& c) { now = c.current_state(); });
    return now;
  }

  std::vector<history::TranscriptionHistoryItem> history_items() {
    history::SharedHistoryStore store;
    with_controller([&](CoreController& c) { store = c.history; });
    auto guard = store->lock();
    EXPECT_TRUE(guard.has_value());
    return guard ? (*guard)->items() : std::vector<history::TranscriptionHistoryItem>{};
  }

  std::vector<std::string> typed() const { return backends_.key_tap->input_lines(); }
  bool logged(const std::string& line) const { return log_text().find("] " + line + "\n") != std::string::npos; }

  // The analytics events tracked so far, by name, with their properties.
  std::vector<analytics::PropertyMap> tracked(const std::string& name) const {
    std::vector<analytics::PropertyMap> out;
    for (const auto& call : sink()->calls()) {
      if (call.operation == "track" && call.texts.size() >= 2 && call.texts[1] == name) {
        out.push_back(call.properties.value_or(analytics::PropertyMap{}));
      }
    }
    return out;
  }

  // The types (and texts, for "final" and "partial") and states of the captured events of the
  // dictation itself, in order: "state listening", "final hello", "partial ", ...
  std::vector<std::string> dictation_events() const {
    std::vector<std::string> out;
    std::lock_guard hold(captured_->mutex);
    for (const auto& event : captured_->events) {
      const std::string type = event.value("type", "");
      if (type == "state") out.push_back("state " + event.value("state", ""));
      if (type == "final" || type == "partial") out.push_back(type + " " + event.value("text", ""));
      if (type == "error") out.push_back("error " + event.value("message", ""));
      if (type == "clipboard_fallback") out.push_back("clipboard_fallback " + event.dump());
    }
    return out;
  }

  SharedController shared_;
};

}  // namespace orvix::core::controller::testing
