// A start over what could hold it up: a killed run's recogniser output folder of 200 000 files in
// the temp folder, and a kept dictionary draft of 1 GiB. Each start runs to its address beside a
// start of a clean home, in turn, and prints the two medians and their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/uuid.h"
#include "core/audio_capture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kOrvixProgram = std::string(ORVIX_BINARY_DIR) + "/Orvix.app/Contents/MacOS/orvix";

// A fresh home with a temp folder of its own; removed with the object.
struct Scene {
  fs::path home;
  explicit Scene(const std::function<void(const fs::path& home, const fs::path& temp)>& plant) {
    std::string pattern = (fs::temp_directory_path() / "orvix-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    fs::create_directories(temp());
    (void)orvix::base::create_private_dirs(home / "Library" / "Application Support" / "Orvix");
    plant(home, temp());
  }
  ~Scene() {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
  fs::path temp() const { return home / "tmp"; }
};

// From the spawn to the address line, in ms, then ended with SIGTERM; none when it printed none.
std::optional<double> start_to_address(const Scene& scene) {
  orvix::base::ProcessSpec command;
  command.argv = {kOrvixProgram};
  command.env = {{"HOME", scene.home.string()}, {"TMPDIR", scene.temp().string()}, {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt}};
  command.stdout_mode = orvix::base::StreamMode::kPipe;
  command.stderr_mode = orvix::base::StreamMode::kDiscard;
  const auto started = Clock::now();
  auto child = orvix::base::Child::spawn(command);
  if (!child) return std::nullopt;
  std::string line;
  char byte = 0;
  while (::read((*child)->stdout_fd(), &byte, 1) == 1 && byte != '\n') line.push_back(byte);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  ::kill((*child)->pid(), SIGTERM);
  (void)(*child)->wait_for(std::chrono::seconds(60));
  if (!line.starts_with("http://")) return std::nullopt;
  return ms;
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// What a run killed while whisper-cli wrote `files` files leaves: its notes, unlocked, and the folder.
void plant_killed_run(const fs::path& temp, size_t files) {
  const fs::path recordings = temp / orvix::core::audio_capture::private_audio_dir_name();
  fs::create_directories(recordings);
  fs::permissions(recordings, fs::perms::owner_all);
  const fs::path output = temp / ("orvix-whisper-output-" + orvix::base::uuid_v4());
  fs::create_directories(output);
  for (size_t i = 0; i < files; ++i) {
    const int fd = ::open((output / fmt::format("chunk-{}.txt", i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  const fs::path notes = recordings / ("orvix-run-" + orvix::base::uuid_v4());
  (void)orvix::base::write_file_atomic(notes, output.string() + "\n", 0600, orvix::base::FlushToDisk::kNo);
}

// Starts of the scene `plant` makes and of a clean home, in turn.
void compare_starts(benchmark::State& state, const std::function<void(const fs::path&, const fs::path&)>& plant) {
  if (::access(kOrvixProgram.c_str(), X_OK) != 0) {
    state.SkipWithError(("no program at " + kOrvixProgram).c_str());
    return;
  }
  std::vector<double> planted_ms, clean_ms;
  for (auto _ : state) {
    Scene planted(plant);
    Scene clean([](const fs::path&, const fs::path&) {});
    const auto with = start_to_address(planted);
    const auto without = start_to_address(clean);
    if (!with || !without) {
      state.SkipWithError("the program did not start");
      return;
    }
    planted_ms.push_back(*with);
    clean_ms.push_back(*without);
    state.SetIterationTime(*with / 1000);
  }
  state.counters["planted_ms"] = median_of(planted_ms);
  state.counters["clean_ms"] = median_of(clean_ms);
  state.counters["ratio"] = median_of(planted_ms) / median_of(clean_ms);
}

void BM_StartBesideAKilledRunsOutputFolder(benchmark::State& state) {
  constexpr size_t kFiles = 200'000;
  compare_starts(state, [](const fs::path&, const fs::path& temp) { plant_killed_run(temp, kFiles); });
  const double ratio = state.counters["ratio"];
  state.SetLabel(
      fmt::format("{} files left by a killed run, against none; goal < 1.5x: {}", kFiles, ratio < 1.5 ? "met" : "MISSED"));
}
BENCHMARK(BM_StartBesideAKilledRunsOutputFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StartWithAHugeKeptDraft(benchmark::State& state) {
  compare_starts(state, [](const fs::path& home, const fs::path&) {
    const fs::path draft = home / "Library" / "Application Support" / "Orvix" / "dictionary-draft.json";
    (void)orvix::base::write_file_atomic(draft, "", 0600, orvix::base::FlushToDisk::kNo);
    fs::resize_file(draft, size_t{1} << 30);
  });
  const double ratio = state.counters["ratio"];
  state.SetLabel(fmt::format("a 1 GiB draft against none; goal < 1.2x: {}", ratio < 1.2 ? "met" : "MISSED"));
}
BENCHMARK(BM_StartWithAHugeKeptDraft)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
