// The whole application, started as `orvix` starts it, for the browser tests that need the user's
// part in what a desktop would give: the permission switches, the keyboard and the microphone.
// It runs on the same headless backends as `orvix` and reads one command a line on its standard
// input, answering each with one line "e2e: ..." on its standard output (after the main window's
// address, which comes first as from `orvix`):
//
//   permission <microphone|accessibility|input_monitoring> <authorized|denied|not_determined|restricted>
//   key <press|release> <stable key name>   -> "e2e: key swallowed", "e2e: key passed", "e2e: key no-grab"
//   grabbing                                -> "e2e: grabbing yes|no" (whether the hotkey engine holds the tap)
//   mic <wav path>                          (every capture from now on hears the file, then silence)
//
// ORVIX_E2E_PERMISSIONS ("microphone=denied,input_monitoring=not_determined") sets the permissions
// before the core starts. ORVIX_E2E_MICROPHONE names the one input device the machine has (none
// unless set). ORVIX_E2E_WHISPER_CATALOG names a JSON file [{"id", "sha256", "size"}]
// whose entries replace those fields of the Whisper catalogue's models for the install jobs, so
// that a synthetic model served from 127.0.0.1 passes their checks; the shipped program has no
// such switch. ORVIX_E2E_LOCKS_TABLE names the file a start reads in place of the system's list of
// locks, to tell who holds the data folder (a missing file stands for a system without one).
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "base/files.h"
#include "base/http_download.h"
#include "base/json_text.h"
#include "core/core_state.h"
#include "core/install_jobs.h"
#include "core/speech/model_catalog.h"
#include "platform/headless/headless_platform.h"

namespace {

namespace platform = orvix::platform;
namespace speech = orvix::core::speech;
using orvix::base::Json;

std::mutex output_mutex;

void answer(const std::string& line) {
  std::lock_guard hold(output_mutex);
  std::cout << "e2e: " << line << std::endl;
}

std::optional<platform::Permission> permission_named(const std::string& name) {
  if (name == "microphone") return platform::Permission::microphone;
  if (name == "accessibility") return platform::Permission::accessibility;
  if (name == "input_monitoring") return platform::Permission::input_monitoring;
  return std::nullopt;
}

std::optional<platform::PermissionStatus> status_named(const std::string& name) {
  if (name == "authorized") return platform::PermissionStatus::authorized;
  if (name == "denied") return platform::PermissionStatus::denied;
  if (name == "not_determined") return platform::PermissionStatus::not_determined;
  if (name == "restricted") return platform::PermissionStatus::restricted;
  return std::nullopt;
}

void set_initial_permissions(platform::HeadlessPermissions& permissions, const char* granted) {
  if (granted == nullptr) return;
  std::stringstream items(granted);
  std::string item;
  while (std::getline(items, item, ',')) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    auto which = permission_named(item.substr(0, eq));
    auto status = status_named(item.substr(eq + 1));
    if (which && status) permissions.set_status(*which, *status);
  }
}

// The catalogue with the test's digests and sizes; none when the variable is unset or unreadable.
std::optional<std::map<std::string, speech::WhisperModel>> test_catalogue(const char* path) {
  if (path == nullptr || *path == '\0') return std::nullopt;
  auto text = orvix::base::read_regular_file(path, size_t{1} << 20);
  if (!text) return std::nullopt;
  Json entries = Json::parse(*text, nullptr, false);
  if (!entries.is_array()) return std::nullopt;
  std::map<std::string, speech::WhisperModel> models;
  for (const Json& entry : entries) {
    if (!entry.is_object() || !entry.contains("id")) continue;
    auto model = speech::WhisperModelCatalog::model_for(entry.value("id", ""));
    if (!model) continue;
    model->sha256 = entry.value("sha256", model->sha256);
    model->size = entry.value("size", model->size);
    models[model->id] = *model;
  }
  return models;
}

void use_test_catalogue(const platform::Platform& app, std::map<std::string, speech::WhisperModel> models) {
  auto state = app.shell ? app.shell->state<orvix::core::CoreState>() : nullptr;
  if (!state) return;
  auto installers = std::make_shared<orvix::core::InstallerOptions>();
  installers->whisper.catalog = [models = std::move(models)](std::string_view id) -> std::optional<speech::WhisperModel> {
    if (auto found = models.find(std::string(id)); found != models.end()) return found->second;
    return speech::WhisperModelCatalog::model_for(id);
  };
  state->installers = std::move(installers);
}

void run_command(const platform::HeadlessBackends& backends, const std::string& line) {
  std::stringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "permission") {
    std::string which, status;
    words >> which >> status;
    auto permission = permission_named(which);
    auto value = status_named(status);
    if (!permission || !value) return answer(fmt::format("error unknown permission or status: {}", line));
    backends.permissions->set_status(*permission, *value);
    return answer("ok");
  }
  if (verb == "key") {
    std::string kind, name;
    words >> kind >> name;
    if ((kind != "press" && kind != "release") || name.empty()) return answer(fmt::format("error bad key: {}", line));
    platform::KeyEvent event;
    event.kind = kind == "press" ? platform::KeyEvent::Kind::key_press : platform::KeyEvent::Kind::key_release;
    event.key_name = name;
    auto swallowed = backends.key_tap->inject(event);
    return answer(!swallowed ? "key no-grab" : *swallowed ? "key swallowed" : "key passed");
  }
  if (verb == "grabbing") return answer(backends.key_tap->is_grabbing() ? "grabbing yes" : "grabbing no");
  if (verb == "mic") {
    std::string path;
    std::getline(words >> std::ws, path);
    auto played = backends.audio_input->play_wav(platform::WavPlayback{path, 1.0, 320, true});
    return answer(played ? "ok" : fmt::format("error {}", played.error()));
  }
  answer(fmt::format("error unknown command: {}", line));
}

}  // namespace

int main(int argc, char** argv) {
  orvix::base::http::global_init();
  platform::HeadlessBackends scripted;
  orvix::app::run::RunHooks hooks;
  if (const char* table = std::getenv("ORVIX_E2E_LOCKS_TABLE"); table != nullptr && *table != '\0') {
    hooks.locks_table = table;
  }
  hooks.backends_built = [&scripted](platform::HeadlessBackends& backends) {
    set_initial_permissions(*backends.permissions, std::getenv("ORVIX_E2E_PERMISSIONS"));
    if (const char* mic = std::getenv("ORVIX_E2E_MICROPHONE"); mic != nullptr && *mic != '\0') {
      backends.audio_input->set_devices({platform::RawInputDevice{7, std::string(mic), 1}});
      backends.audio_input->set_default_input_device(7);
    }
    scripted = backends;
  };
  hooks.app_built = [&scripted](const platform::Platform& app) {
    if (auto models = test_catalogue(std::getenv("ORVIX_E2E_WHISPER_CATALOG"))) use_test_catalogue(app, std::move(*models));
    std::thread([backends = scripted] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty()) run_command(backends, line);
      }
    }).detach();
  };
  const int code = orvix::app::run::run(argc, argv, hooks);
  // Not fflush(nullptr): the reader above holds stdin's lock while it waits for a line.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}
