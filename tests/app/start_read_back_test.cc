// The files a start reads back, each with something else in its place: a named pipe, a link to
// one, a link to /dev/zero, a file past its bound. The real program prints its address all the
// same, says in one line of its log what it left alone, leaves it where it is, and a termination
// signal ends it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "base/files.h"
#include "base/process.h"
#include "base/uuid.h"
#include "core/audio_capture.h"
#include "core/dictionary_draft.h"
#include "core/settings_store.h"
#include "support/test_support.h"

namespace orvix::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program as the build lays it out; ctest runs after the whole build.
const std::string kOrvix = std::string(ORVIX_BINARY_DIR) + "/Orvix.app/Contents/MacOS/orvix";

enum class Planted { kNamedPipe, kLinkToANamedPipe, kLinkToDevZero, kPastTheBound };

std::string planted_name(Planted planted) {
  switch (planted) {
    case Planted::kNamedPipe: return "a named pipe";
    case Planted::kLinkToANamedPipe: return "a link to a named pipe";
    case Planted::kLinkToDevZero: return "a link to /dev/zero";
    case Planted::kPastTheBound: return "a file past the bound";
  }
  return {};
}

// Puts it at `path`; a sparse file one byte past the bound costs no disk.
void plant(Planted planted, const fs::path& path, size_t bound) {
  fs::create_directories(path.parent_path());
  switch (planted) {
    case Planted::kNamedPipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Planted::kLinkToANamedPipe: {
      const fs::path pipe = path.parent_path().parent_path() / (path.filename().string() + ".pipe");
      ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
      fs::create_symlink(pipe, path);
      break;
    }
    case Planted::kLinkToDevZero: fs::create_symlink("/dev/zero", path); break;
    case Planted::kPastTheBound: {
      orvix::testing::write_text(path, "");
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
      fs::resize_file(path, bound + 1);
      break;
    }
  }
}

// Why a reader of regular files within a bound left it alone.
std::string why(Planted planted, size_t bound) {
  switch (planted) {
    case Planted::kNamedPipe:
    case Planted::kLinkToANamedPipe: return "a named pipe, not a regular file";
    case Planted::kLinkToDevZero: return "a character device, not a regular file";
    case Planted::kPastTheBound: return "larger than " + base::byte_bound_text(bound);
  }
  return {};
}

struct ReadBack {
  std::string name;
  // Where it stands in the home (its temp folder is `home/tmp`).
  std::function<fs::path(const fs::path& home)> path;
  size_t bound;
  // The line of the log that says what the start left alone.
  std::function<std::string(const fs::path& path, Planted planted)> line;
};

std::vector<ReadBack> files_read_back() {
  const auto in_data = [](const std::string& name) {
    return [name](const fs::path& home) { return home / "Library" / "Application Support" / "Orvix" / name; };
  };
  const size_t settings_bound = core::settings::SettingsStore::kMaxFileBytes;
  return {
      {"settings.json", in_data("settings.json"), settings_bound,
       [=](const fs::path& path, Planted planted) {
         return "settings: left " + path.string() + " unread (" + why(planted, settings_bound) +
                ") and started from the defaults; the first save keeps it aside as settings.json.bad";
       }},
      {"dictionary-draft.json", in_data("dictionary-draft.json"), core::dictionary_draft::kMaxFileBytes,
       [](const fs::path&, Planted planted) {
         return "dictionary draft: could not read the kept draft, left as it is: " +
                why(planted, core::dictionary_draft::kMaxFileBytes);
       }},
      {"transcription_history.json", in_data("transcription_history.json"), size_t{256} << 20,
       [](const fs::path& path, Planted planted) {
         return "history: left " + path.string() + " unread (" + why(planted, size_t{256} << 20) + "); starting empty";
       }},
      {"the launch-at-login entry",
       [](const fs::path& home) {
         return home / ".config" / "autostart" / (compiled_build_settings().identifier + ".desktop");
       },
       size_t{1} << 20,
       [](const fs::path& path, Planted planted) {
         return "launch_at_login sync failed: Failed to read Launch at login state: cannot read " + path.string() +
                ": " + why(planted, size_t{1} << 20);
       }},
      {"an ended run's notes",
       [](const fs::path& home) {
         return home / "tmp" / core::audio_capture::private_audio_dir_name() / ("orvix-run-" + base::uuid_v4());
       },
       size_t{1} << 20,
       [](const fs::path& path, Planted planted) {
         const char* reason = planted == Planted::kNamedPipe      ? "not a regular file"
                              : planted == Planted::kPastTheBound ? "longer than the notes of a run grow"
                                                                  : "a symbolic link";
         return "left " + path.string() + " alone: " + reason;
       }},
  };
}

// The first line of `fd` within `limit`; none when it did not come.
std::optional<std::string> line_within(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char byte = 0;
    if (::read(fd, &byte, 1) != 1) return std::nullopt;
    if (byte == '\n') return line;
    line.push_back(byte);
  }
}

// The same thing, at one of `names`: the same inode (a file kept aside keeps it).
bool still_stands(const struct stat& planted, const std::vector<fs::path>& names) {
  for (const fs::path& name : names) {
    struct stat now {};
    if (::lstat(name.c_str(), &now) == 0 && now.st_dev == planted.st_dev && now.st_ino == planted.st_ino &&
        now.st_size == planted.st_size) {
      return true;
    }
  }
  return false;
}

TEST(StartReadBack, WhatIsNoRegularFileWithinItsBoundIsLeftAloneAndTheStartGoesOn) {
  for (const ReadBack& file : files_read_back()) {
    for (const Planted planted :
         {Planted::kNamedPipe, Planted::kLinkToANamedPipe, Planted::kLinkToDevZero, Planted::kPastTheBound}) {
      SCOPED_TRACE(planted_name(planted) + " at " + file.name);
      orvix::testing::TempDir home;
      fs::create_directories(home / "tmp");
      const fs::path path = file.path(home.path());
      plant(planted, path, file.bound);
      if (HasFatalFailure()) return;
      ::chmod(path.parent_path().c_str(), 0700);
      struct stat before {};
      ASSERT_EQ(::lstat(path.c_str(), &before), 0);

      base::ProcessSpec command;
      command.argv = {kOrvix};
      command.env = {{"HOME", home.path().string()}, {"TMPDIR", (home / "tmp").string()},
                     {"DISPLAY", std::nullopt},       {"WAYLAND_DISPLAY", std::nullopt},
                     {"XDG_CONFIG_HOME", std::nullopt}};
      command.stdout_mode = base::StreamMode::kPipe;
      command.stderr_mode = base::StreamMode::kDiscard;
      auto child = base::Child::spawn(command);
      ASSERT_TRUE(child.has_value()) << child.error().text();
      const std::optional<std::string> address = line_within((*child)->stdout_fd(), 60s);
      ASSERT_TRUE(address.has_value()) << "no address";
      EXPECT_TRUE(address->starts_with("http://127.")) << *address;

      const fs::path log = home / "Library" / "Logs" / "Orvix" / "orvix.log";
      const std::string line = "] " + file.line(path, planted) + "\n";
      EXPECT_TRUE(orvix::testing::eventually([&] { return orvix::testing::read_text(log).find(line) != std::string::npos; }, 60s))
          << "no line \"" << line << "\" in:\n"
          << orvix::testing::read_text(log);
      EXPECT_EQ(orvix::testing::occurrences(orvix::testing::read_text(log), file.line(path, planted)), 1u);

      ::kill((*child)->pid(), SIGTERM);
      auto status = (*child)->wait_for(60s);
      ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
      EXPECT_EQ(status->exit_code, 0) << status->status_text();
      // Where it was, or where a save keeps what it cannot read.
      EXPECT_TRUE(still_stands(before, {path, path.string() + ".bad"}));
    }
  }
}

}  // namespace
}  // namespace orvix::app
