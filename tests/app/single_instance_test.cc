// One instance per data folder: the lock and its show requests, and two starts of the real
// program on one home.
#include "app/single_instance.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/planted_socket.h"
#include "base/process.h"
#include "base/unique_fd.h"
#include "support/test_support.h"

namespace orvix::app::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::ListeningSocket;
using orvix::testing::PlantedListener;
using orvix::testing::TempDir;

unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::symlink_status(path).permissions() & fs::perms::all);
}

TEST(SingleInstance, TheFirstHolderAnswersShowRequestsAndLaterOnesAreTurnedAway) {
  TempDir home;
  // Longer than a socket address may be: reached through the folder's descriptor instead.
  const fs::path data_dir = home / (std::string(60, 'd') + "/Library/Application Support/Orvix");
  auto first = acquire(data_dir);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(mode_of(data_dir), 0700u);
  EXPECT_EQ(mode_of(data_dir / kLockFileName), 0600u);
  EXPECT_EQ(mode_of(data_dir / kSocketFileName), 0600u);

  auto second = acquire(data_dir);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), kHeldByAnotherInstance);

  // Not serving yet: the request waits in the queue and gets no answer in time.
  EXPECT_FALSE(ask_to_show(data_dir, 200ms).has_value());

  std::atomic<int> shown{0};
  (*first)->serve([&] {
    ++shown;
    return std::string("http://127.0.0.1:1/w/main/?orvix_secret=s");
  });
  auto address = ask_to_show(data_dir, 10s);
  ASSERT_TRUE(address.has_value()) << address.error();
  EXPECT_EQ(*address, "http://127.0.0.1:1/w/main/?orvix_secret=s");
  // The request that waited in the queue was answered as well.
  EXPECT_EQ(shown.load(), 2);

  // Once the holder is gone the folder can be taken again; its old socket answers nobody.
  first->reset();
  EXPECT_FALSE(ask_to_show(data_dir, 200ms).has_value());
  auto again = acquire(data_dir);
  ASSERT_TRUE(again.has_value()) << again.error();
  (*again)->serve([] { return std::string("second holder"); });
  auto answered = ask_to_show(data_dir, 10s);
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(*answered, "second holder");
}

// The lock holder serves the socket whatever stood at its name; only a folder with something in
// it is kept, moved aside.
TEST(SingleInstance, WhatStandsAtTheSocketsNameMakesWayForTheHoldersSocket) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& socket, const fs::path& home)> plant;
    std::string note;  // empty: none
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&, const fs::path&) {}, ""},
      {"an ended instance's socket", [](const fs::path& socket, const fs::path&) { ListeningSocket{socket}; }, ""},
      {"a file", [](const fs::path& socket, const fs::path&) { orvix::testing::write_text(socket, "x"); },
       "removed the file that stood at"},
      {"a named pipe", [](const fs::path& socket, const fs::path&) { ASSERT_EQ(::mkfifo(socket.c_str(), 0600), 0); },
       "removed the file that stood at"},
      {"a link to a file", [](const fs::path& socket, const fs::path& home) {
         orvix::testing::write_text(home / "target", "kept");
         fs::create_symlink(home / "target", socket);
       }, "removed the link that stood at"},
      {"a dangling link", [](const fs::path& socket, const fs::path& home) { fs::create_symlink(home / "none", socket); },
       "removed the link that stood at"},
      {"an empty folder", [](const fs::path& socket, const fs::path&) { fs::create_directories(socket); },
       "removed the empty folder that stood at"},
      {"a folder with files", [](const fs::path& socket, const fs::path&) {
         fs::create_directories(socket / "inside");
         orvix::testing::write_text(socket / "inside" / "notes.txt", "mine");
         // An earlier one moved aside stays as it is.
         fs::create_directories(socket.string() + ".moved");
       }, "to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path data_dir = home / "Orvix";
    fs::create_directories(data_dir);
    const fs::path socket = data_dir / kSocketFileName;
    c.plant(socket, home.path());
    if (HasFatalFailure()) return;
    auto lock = acquire(data_dir);
    ASSERT_TRUE(lock.has_value()) << lock.error();
    (*lock)->serve([] { return std::string("shown"); });
    auto answered = ask_to_show(data_dir, 10s);
    ASSERT_TRUE(answered.has_value()) << answered.error();
    EXPECT_EQ(*answered, "shown");
    EXPECT_EQ(mode_of(socket), 0600u);
    const auto& notes = (*lock)->notes();
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty()) << ::testing::PrintToString(notes);
    } else {
      ASSERT_EQ(notes.size(), 1u) << ::testing::PrintToString(notes);
      EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
      EXPECT_NE(notes[0].find(socket.string()), std::string::npos) << notes[0];
    }
  }
  {
    SCOPED_TRACE("what the cases left elsewhere");
    TempDir home;
    const fs::path socket = home / "Orvix" / kSocketFileName;
    fs::create_directories(socket / "inside");
    orvix::testing::write_text(socket / "inside" / "notes.txt", "mine");
    fs::create_directories(socket.string() + ".moved");
    orvix::testing::write_text(home / "target", "kept");
    auto lock = acquire(home / "Orvix");
    ASSERT_TRUE(lock.has_value()) << lock.error();
    EXPECT_EQ(orvix::testing::read_text(socket.string() + ".moved-2/inside/notes.txt"), "mine");
    EXPECT_TRUE(fs::is_empty(socket.string() + ".moved"));
    EXPECT_NE((*lock)->notes().at(0).find(socket.string() + ".moved-2"), std::string::npos);
  }
}

// Another process that holds the lock file as `takes` says (the app takes a flock lock and a
// record lock), and answers every request at `socket` with `answer` when a socket is given; ended
// with the object.
class LockHolder {
 public:
  enum class Takes { kFlock, kFlockAndRecordLock, kRecordLock, kOpenFileLock, kFlockAndOpenFileLock };
  LockHolder(const fs::path& lock, Takes takes, const fs::path& socket = {}, const std::string& answer = {}) {
    const std::string reply = answer + "\n";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    int listener = -1;  // the child's
    helper_ = std::make_unique<orvix::testing::ForkedHelper>(
        [&]() -> std::string {
          const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
          bool held = fd >= 0;
          if (takes == Takes::kFlock || takes == Takes::kFlockAndRecordLock || takes == Takes::kFlockAndOpenFileLock) {
            held = held && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
          }
          struct flock range {};
          range.l_type = F_WRLCK;
          range.l_whence = SEEK_SET;
          if (takes == Takes::kRecordLock || takes == Takes::kFlockAndRecordLock) {
            held = held && ::fcntl(fd, F_SETLK, &range) == 0;
          }
          if (takes == Takes::kOpenFileLock || takes == Takes::kFlockAndOpenFileLock) {
            held = held && ::fcntl(fd, F_OFD_SETLK, &range) == 0;
          }
          if (held && !socket.empty()) {
            listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            held = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                   ::listen(listener, 8) == 0;
          }
          return held ? "held" : "not held";
        },
        [&] {
          while (listener >= 0) {
            const int peer = ::accept(listener, nullptr, nullptr);
            char request[64];
            if (peer >= 0 && ::read(peer, request, sizeof request) > 0) {
              (void)::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            if (peer >= 0) ::close(peer);
          }
        });
    held_ = helper_->answer() == "held";
  }
  bool held() const { return held_; }
  pid_t pid() const { return helper_->pid(); }

 private:
  std::unique_ptr<orvix::testing::ForkedHelper> helper_;
  bool held_ = false;
};

// Whatever answers at the socket's name without holding the lock is not taken for the app: a
// start says so, whether the folder is free or held by another process.
TEST(SingleInstance, SomethingThatAnswersWithoutHoldingTheLockIsNamedAsNotTheApp) {
  TempDir home;
  const fs::path data_dir = home / "Orvix";
  fs::create_directories(data_dir);
  PlantedListener planted(data_dir / kSocketFileName);
  ASSERT_TRUE(planted.ok());

  Claim free = claim(data_dir, 2s);
  EXPECT_FALSE(free.lock);
  EXPECT_FALSE(free.shown) << *free.shown;
  EXPECT_NE(free.refusal.find("something else answers at " + (data_dir / kSocketFileName).string()), std::string::npos)
      << free.refusal;
  EXPECT_TRUE(fs::is_socket(data_dir / kSocketFileName)) << "it is left where it is";

  // Held by another process (which serves nothing) while the planted one answers.
  LockHolder holder(data_dir / kLockFileName, LockHolder::Takes::kFlock);
  ASSERT_TRUE(holder.held());
  Claim taken = claim(data_dir, 2s);
  EXPECT_FALSE(taken.lock);
  EXPECT_FALSE(taken.shown) << *taken.shown;
  EXPECT_NE(taken.refusal.find("already running, but something else answers at"), std::string::npos) << taken.refusal;
}

// The lists of locks a start may meet where the system's own names no holder: none at all (a
// /proc mounted with subset=pid), an empty one, and one with only other files' holders and a
// waiter for this one (as the locks of another pid namespace leave it).
struct LocksTable {
  std::string name;
  fs::path path;
};
std::vector<LocksTable> locks_tables_without_the_holder(const fs::path& home, const fs::path& lock) {
  const fs::path empty = home / "locks-empty";
  orvix::testing::write_text(empty, "");
  const fs::path others = home / "locks-of-other-files";
  if (!fs::exists(lock)) orvix::testing::write_text(lock, "");
  struct stat info {};
  EXPECT_EQ(::stat(lock.c_str(), &info), 0);
  orvix::testing::write_text(others, fmt::format("1: FLOCK  ADVISORY  WRITE {0} 00:2a:{1} 0 EOF\n"
                                                 "1: -> FLOCK  ADVISORY  WRITE {0} 00:2a:{2} 0 EOF\n",
                                                 ::getpid(), info.st_ino + 1, info.st_ino));
  return {{"missing", home / "no-locks"}, {"empty", empty}, {"naming no holder of the file", others}};
}
// Those and the system's own.
std::vector<LocksTable> every_locks_table(const fs::path& home, const fs::path& lock) {
  std::vector<LocksTable> tables = locks_tables_without_the_holder(home, lock);
  tables.push_back({"the system's", kLocksTable});
  return tables;
}

// Who holds the lock is known from its record lock where the system's list of locks names no
// holder; where nothing names one, only an answer in the app's own form counts, at any loopback
// address. The list names a holder: that decides.
TEST(SingleInstance, TheHolderIsKnownByItsRecordLockAndElseOnlyTheAppsOwnAnswerCounts) {
  TempDir home;
  const fs::path data_dir = home / "Orvix";
  fs::create_directories(data_dir);
  const fs::path socket = data_dir / kSocketFileName;
  const fs::path lock = data_dir / kLockFileName;
  const std::vector<LocksTable> tables = every_locks_table(home.path(), lock);
  const std::string stranger = "something else answers at " + socket.string() + ": it does not hold " + lock.string();
  for (const LocksTable& table : tables) {
    SCOPED_TRACE("locks table " + table.name);
    {
      SCOPED_TRACE("held as the app holds it, answered by something else");
      LockHolder holder(lock, LockHolder::Takes::kFlockAndRecordLock);
      ASSERT_TRUE(holder.held());
      fs::remove(socket);
      PlantedListener planted(socket);
      ASSERT_TRUE(planted.ok());
      Claim claimed = claim(data_dir, 2s, table.path);
      EXPECT_FALSE(claimed.lock);
      EXPECT_FALSE(claimed.shown) << *claimed.shown;
      EXPECT_EQ(claimed.refusal, "already running, but " + stranger + "; not starting");
    }
    {
      SCOPED_TRACE("held as the app holds it, answered by the holder");
      fs::remove(socket);
      // Not in the app's form: only the holder's own answer counts so.
      LockHolder holder(lock, LockHolder::Takes::kFlockAndRecordLock, socket, "the holder's answer");
      ASSERT_TRUE(holder.held());
      Claim claimed = claim(data_dir, 10s, table.path);
      EXPECT_FALSE(claimed.lock);
      EXPECT_EQ(claimed.shown.value_or("(none)"), "the holder's answer") << claimed.refusal;
      auto asked = ask_to_show(data_dir, 10s, table.path);
      EXPECT_EQ(asked.value_or(asked.error()), "the holder's answer");
    }
    // Held with a flock lock alone, which only the system's list names.
    LockHolder holder(lock, LockHolder::Takes::kFlock);
    ASSERT_TRUE(holder.held());
    const bool holder_named = table.path == kLocksTable;
    struct Answer {
      std::string text;
      bool the_apps;
    };
    const std::vector<Answer> answers = {
        {"http://127.23.45.67:4242/w/main/?orvix_secret=x#/settings", true},
        {"http://127.0.0.1:9/w/main/?orvix_secret=x", true},
        {"http://127.1.2.3:80", true},
        {"", true},
        {"http://192.168.1.2:80/w/main/?orvix_secret=x", false},
        {"http://127.0.0.1.example.com:80/w/main/", false},
        {"http://127.0.0.1:@example.com/w/main/", false},
        {"http://127.0.0.1/w/main/", false},
        {"https://127.0.0.1:80/w/main/", false},
        {"http://localhost:80/w/main/", false},
        {"the holder's answer", false},
    };
    for (const Answer& answer : answers) {
      SCOPED_TRACE("the answer \"" + answer.text + "\"");
      fs::remove(socket);
      PlantedListener planted(socket, answer.text);
      ASSERT_TRUE(planted.ok());
      Claim claimed = claim(data_dir, 2s, table.path);
      EXPECT_FALSE(claimed.lock);
      if (answer.the_apps && !holder_named) {
        EXPECT_EQ(claimed.shown.value_or("(none)"), answer.text) << claimed.refusal;
      } else {
        EXPECT_FALSE(claimed.shown) << *claimed.shown;
        EXPECT_EQ(claimed.refusal, "already running, but " + stranger + "; not starting");
      }
    }
  }
}

// An instance that is quitting answers nobody: the start that asked waits for the lock and then
// holds the folder itself.
TEST(SingleInstance, AStartDuringAQuitWaitsForTheLockAndTakesIt) {
  TempDir home;
  const fs::path data_dir = home / "Orvix";
  auto quitting = acquire(data_dir);
  ASSERT_TRUE(quitting.has_value()) << quitting.error();
  std::atomic<int> asked{0};
  (*quitting)->serve([&]() -> std::optional<std::string> {
    ++asked;
    return std::nullopt;
  });
  Claim claimed;
  std::thread start([&] { claimed = claim(data_dir, 60s); });
  // It stops listening at the first request it does not answer.
  const auto stopped = [&] { return asked.load() > 0 && !fs::exists(data_dir / kSocketFileName); };
  for (int wait = 0; wait < 3000 && !stopped(); ++wait) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(stopped());
  quitting->reset();
  start.join();
  EXPECT_TRUE(claimed.lock) << claimed.refusal;
  EXPECT_EQ(asked.load(), 1);
  // And serves the starts after it.
  (*claimed.lock).serve([] { return std::string("the new one"); });
  auto answer = ask_to_show(data_dir, 10s);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "the new one");

  // Stopped by its owner, as the quit begins: no answer, and no socket to find.
  claimed.lock->stop_serving();
  EXPECT_FALSE(fs::exists(data_dir / kSocketFileName));
  EXPECT_FALSE(ask_to_show(data_dir, 200ms).has_value());
}

// A same-user client of the socket that sends a byte now and then and never a whole line.
class DrippingClient {
 public:
  explicit DrippingClient(const fs::path& socket_path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        if (::send(fd_, "s", 1, MSG_NOSIGNAL) != 1) {
          cut_ = true;
          return;
        }
        for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~DrippingClient() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool connected() const { return connected_; }
  // Whether the instance has closed this client's connection (within `limit`).
  bool closed_within(std::chrono::milliseconds limit) {
    pollfd ready{fd_, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (cut_) return true;
      if (::poll(&ready, 1, 100) > 0) {
        char byte;
        if (::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0) return true;
      }
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

TEST(SingleInstance, AClientThatSendsSlowlyHoldsUpNoLaterStart) {
  TempDir home;
  const fs::path data_dir = home / "Orvix";
  auto lock = acquire(data_dir);
  ASSERT_TRUE(lock.has_value()) << lock.error();
  (*lock)->serve([] { return std::string("http://127.0.0.1:1/main"); });
  std::vector<std::unique_ptr<DrippingClient>> dripping;
  for (int i = 0; i < 3; ++i) {
    dripping.push_back(std::make_unique<DrippingClient>(data_dir / kSocketFileName));
    ASSERT_TRUE(dripping.back()->connected());
  }
  // Answered while the slow ones are still connected.
  auto address = ask_to_show(data_dir, 10s);
  ASSERT_TRUE(address.has_value()) << address.error();
  EXPECT_EQ(*address, "http://127.0.0.1:1/main");
  // Each slow one is let go at its time limit.
  for (auto& client : dripping) EXPECT_TRUE(client->closed_within(10s));
}

// Connections to a socket whose queue is full, made without waiting, left open; how many.
size_t fill_the_queue(const fs::path& socket, std::vector<base::UniqueFd>& held) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  for (size_t made = 0; made < 1000; ++made) {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return made;
    held.push_back(std::move(fd));
  }
  return held.size();
}

// An instance that takes no connections (stopped, or its serving thread hung): the question,
// the connection included, ends by its deadline however full the socket's queue is.
TEST(SingleInstance, AnInstanceThatTakesNoConnectionsIsAnsweredForByTheDeadline) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "its queue full" : "its queue empty");
    TempDir home;
    const fs::path data_dir = home / "Orvix";
    auto lock = acquire(data_dir);
    ASSERT_TRUE(lock.has_value()) << lock.error();
    std::vector<base::UniqueFd> queued;
    if (full) {
      ASSERT_GT(fill_the_queue(data_dir / kSocketFileName, queued), 0u);
    }
    auto asked = ask_to_show(data_dir, 300ms);
    ASSERT_FALSE(asked.has_value()) << *asked;
    EXPECT_EQ(asked.error(), "the running instance did not answer");
    Claim claimed = claim(data_dir, 300ms);
    EXPECT_FALSE(claimed.lock);
    EXPECT_FALSE(claimed.shown) << *claimed.shown;
    EXPECT_EQ(claimed.refusal,
              "already running, but the running instance cannot be reached (the running instance did not answer); "
              "not starting");
  }
}

// A lock of an open file (F_OFD_SETLK) belongs to no process, and the app never takes one: no
// flock lock of an instance explains it. A start does not run beside it, and a process that holds
// the file with one and answers at the socket is not taken for the app, whatever the list of locks.
TEST(SingleInstance, ALockOfAnOpenFileIsAStrangersAndIsRefused) {
  TempDir home;
  const fs::path data_dir = home / "Orvix";
  fs::create_directories(data_dir);
  const fs::path lock = data_dir / kLockFileName;
  const fs::path socket = data_dir / kSocketFileName;
  {
    LockHolder stranger(lock, LockHolder::Takes::kOpenFileLock);
    ASSERT_TRUE(stranger.held());
    auto taken = acquire(data_dir);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error(),
              lock.string() + " is locked by another program (a lock of an open file, held by no process)");
    Claim claimed = claim(data_dir, 2s);
    EXPECT_FALSE(claimed.lock);
    EXPECT_FALSE(claimed.shown) << *claimed.shown;
    EXPECT_NE(claimed.refusal.find("cannot lock the data folder ("), std::string::npos) << claimed.refusal;
  }
  const std::vector<LocksTable> tables = every_locks_table(home.path(), lock);
  for (const LocksTable& table : tables) {
    SCOPED_TRACE("locks table " + table.name);
    for (const std::string answer : {"", "http://127.0.0.1:9/w/main/?orvix_secret=x"}) {
      SCOPED_TRACE("the answer \"" + answer + "\"");
      fs::remove(socket);
      LockHolder stranger(lock, LockHolder::Takes::kFlockAndOpenFileLock, socket, answer);
      ASSERT_TRUE(stranger.held());
      Claim claimed = claim(data_dir, 2s, table.path);
      EXPECT_FALSE(claimed.lock);
      EXPECT_FALSE(claimed.shown) << *claimed.shown;
      EXPECT_EQ(claimed.refusal, "already running, but something else answers at " + socket.string() +
                                     ": it does not hold " + lock.string() + "; not starting");
    }
  }
}

TEST(SingleInstance, ALockFileThatIsNotAPlainFileOfOurOwnIsRefusedWithTheReason) {
  std::unique_ptr<LockHolder> stranger;
  struct Case {
    std::string name;
    std::function<void(const fs::path& lock, const fs::path& home)> plant;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a link to a file", [](const fs::path& lock, const fs::path& home) {
         orvix::testing::write_text(home / "elsewhere", "");
         fs::create_symlink(home / "elsewhere", lock);
       }, "is a symbolic link"},
      {"a dangling link", [](const fs::path& lock, const fs::path& home) { fs::create_symlink(home / "none", lock); },
       "is a symbolic link"},
      {"a named pipe", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directories(lock); }, "Is a directory"},
      // Later starts would take that process for the holder.
      {"a file another process holds a record lock on", [&](const fs::path& lock, const fs::path&) {
         stranger = std::make_unique<LockHolder>(lock, LockHolder::Takes::kRecordLock);
         ASSERT_TRUE(stranger->held());
       }, "is locked by process "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path data_dir = home / "Orvix";
    fs::create_directories(data_dir);
    c.plant(data_dir / kLockFileName, home.path());
    auto lock = acquire(data_dir);
    ASSERT_FALSE(lock.has_value());
    EXPECT_NE(lock.error(), kHeldByAnotherInstance);
    EXPECT_NE(lock.error().find(c.reason), std::string::npos) << lock.error();
    EXPECT_NE(lock.error().find(kLockFileName), std::string::npos) << lock.error();
  }
}

// The program as the build lays it out; ctest runs after the whole build.
const std::string kOrvix = std::string(ORVIX_BINARY_DIR) + "/Orvix.app/Contents/MacOS/orvix";

std::string read_line(int fd) {
  std::string line;
  char byte = 0;
  while (::read(fd, &byte, 1) == 1 && byte != '\n') line.push_back(byte);
  return line;
}

// A start on `home` without a desktop; `argv` runs the program (what comes before it, or another
// build of it).
base::ProcessSpec headless_start(const fs::path& home, std::vector<std::string> argv = {kOrvix}) {
  base::ProcessSpec command;
  command.argv = std::move(argv);
  command.env = {{"HOME", home.string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  return command;
}

// A second start that handed over to the instance whose main window is at `address`: ended with
// status 0 and printed that address (which begins the main window's).
::testing::AssertionResult handed_over_to(const std::string& address, const base::ProcessResult& result) {
  const std::string printed = result.stdout_text.substr(0, result.stdout_text.find('\n'));
  if (result.success() && printed.starts_with("http://127.") && address.starts_with(printed) &&
      printed.find("orvix_secret=") != std::string::npos &&
      result.stderr_text.find("already running; its main window is shown") != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << result.status_text() << ", printed \"" << result.stdout_text
                                       << "\" for " << address << ", said: " << result.stderr_text;
}

// A start that ended by itself with status 1 having passed nothing on, and said `why`.
::testing::AssertionResult refused_saying(const std::string& why, const base::ProcessResult& result) {
  if (!result.timed_out && result.exit_code == 1 && result.stdout_text.empty() &&
      result.stderr_text.find("its main window is shown") == std::string::npos &&
      result.stderr_text.find(why) != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << result.status_text() << (result.timed_out ? " (still running)" : "")
                                       << ", printed \"" << result.stdout_text << "\", said: " << result.stderr_text;
}

// A start that named what answers at `socket` as not the app, and ended with status 1 having
// passed nothing on.
::testing::AssertionResult named_as_not_the_app(const fs::path& socket, const base::ProcessResult& result) {
  return refused_saying("something else answers at " + socket.string(), result);
}

TEST(SingleInstance, ASecondStartOnTheSameHomeShowsTheFirstAndLeavesItAlone) {
  TempDir home;
  const auto start = [&] {
    base::ProcessSpec command = headless_start(home.path());
    command.stdout_mode = base::StreamMode::kPipe;
    command.stderr_mode = base::StreamMode::kDiscard;
    return base::Child::spawn(command);
  };
  auto first = start();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  const std::string address = read_line((*first)->stdout_fd());
  ASSERT_TRUE(address.starts_with("http://127.")) << address;
  const fs::path secret_file = home / "Library/Application Support/Orvix/web-host.secret";
  const std::string secret = orvix::testing::read_text(secret_file);

  base::ProcessSpec second = headless_start(home.path());
  second.timeout = 60s;
  auto result = base::run_process(second);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(handed_over_to(address, *result));

  // The first goes on as it was: same secret, still serving its page.
  EXPECT_TRUE((*first)->running());
  EXPECT_EQ(orvix::testing::read_text(secret_file), secret);
  const std::string origin = address.substr(0, address.find('/', std::string("http://").size()));
  httplib::Client client(origin);
  // A browser keeps the fragment to itself.
  const std::string page_path = address.substr(origin.size());
  auto page = client.Get(page_path.substr(0, page_path.find('#')));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  ::kill((*first)->pid(), SIGTERM);
  auto status = (*first)->wait_for(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exit_code, 0) << status->status_text();

  // With the first gone, a new start takes the home over.
  auto third = start();
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(read_line((*third)->stdout_fd()).starts_with("http://127."));
  EXPECT_NE(orvix::testing::read_text(secret_file), secret);
  ::kill((*third)->pid(), SIGTERM);
  EXPECT_TRUE((*third)->wait_for(20s).has_value());
}

TEST(SingleInstance, AStartThatCannotTakeTheLockSafelyDoesNotStartAndSaysWhy) {
  TempDir home;
  const fs::path data_dir = home / "Library/Application Support/Orvix";
  fs::create_directories(data_dir);
  orvix::testing::write_text(home / "elsewhere", "");
  fs::create_symlink(home / "elsewhere", data_dir / kLockFileName);
  base::ProcessSpec command = headless_start(home.path());
  command.timeout = 30s;
  auto result = base::run_process(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->timed_out) << "it started";
  EXPECT_EQ(result->exit_code, 1) << result->status_text();
  EXPECT_EQ(result->stdout_text, "") << "no address: nothing was served";
  EXPECT_NE(result->stderr_text.find("is a symbolic link"), std::string::npos) << result->stderr_text;
  EXPECT_NE(result->stderr_text.find("not starting"), std::string::npos) << result->stderr_text;
  EXPECT_FALSE(fs::exists(data_dir / "web-host.secret"));
}

// A start that finds the folder held but gets no answer has shown nothing: it says so and fails.
TEST(SingleInstance, ASecondStartThatCannotReachTheFirstSaysSoAndFails) {
  TempDir home;
  const fs::path data_dir = home / "Library/Application Support/Orvix";
  // A holder of the lock whose socket takes each connection and closes it without a word.
  fs::create_directories(data_dir);
  const int lock_fd = ::open((data_dir / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (data_dir / kSocketFileName).c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listen_fd, 8), 0);
  std::jthread mute([listen_fd](std::stop_token stop) {
    pollfd ready{listen_fd, POLLIN, 0};
    while (!stop.stop_requested()) {
      if (::poll(&ready, 1, 100) > 0) ::close(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    }
  });
  base::ProcessSpec command = headless_start(home.path());
  command.timeout = 60s;
  auto result = base::run_process(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(refused_saying("cannot be reached", *result));
  mute = {};
  ::close(listen_fd);
  ::close(lock_fd);
}

// A listener planted at the socket's name answers like the app, and no app runs: the start says
// that something else answers there, instead of claiming that a window was shown.
TEST(SingleInstance, AStartNamesAnAnsweringSocketThatIsNotTheApp) {
  TempDir home;
  const fs::path data_dir = home / "Library/Application Support/Orvix";
  fs::create_directories(data_dir);
  PlantedListener planted(data_dir / kSocketFileName);
  ASSERT_TRUE(planted.ok());
  base::ProcessSpec command = headless_start(home.path());
  command.timeout = 60s;
  auto result = base::run_process(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(named_as_not_the_app(data_dir / kSocketFileName, *result));
}

// Something planted at the socket's name gives way to the first start's socket, which says so in
// its log; a second start then reaches the first.
TEST(SingleInstance, AFilePlantedAtTheSocketsNameDoesNotHideTheFirstStart) {
  for (const std::string planted : {"file", "folder"}) {
    SCOPED_TRACE(planted);
    TempDir home;
    const fs::path data_dir = home / "Library/Application Support/Orvix";
    fs::create_directories(data_dir);
    if (planted == "file") {
      orvix::testing::write_text(data_dir / kSocketFileName, "");
    } else {
      fs::create_directories(data_dir / kSocketFileName / "inside");
    }
    const auto command = [&] { return headless_start(home.path()); };
    base::ProcessSpec first_spec = command();
    first_spec.stdout_mode = base::StreamMode::kPipe;
    first_spec.stderr_mode = base::StreamMode::kDiscard;
    auto first = base::Child::spawn(first_spec);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    const std::string address = read_line((*first)->stdout_fd());
    ASSERT_TRUE(address.starts_with("http://127.")) << address;
    const std::string log = orvix::testing::read_text(home / "Library/Logs/Orvix/orvix.log");
    EXPECT_NE(log.find(planted == "file" ? "removed the file that stood at" : "moved the folder that stood at"),
              std::string::npos)
        << log;

    base::ProcessSpec second = command();
    second.timeout = 60s;
    auto result = base::run_process(second);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(handed_over_to(address, *result));
    EXPECT_TRUE((*first)->running());
    ::kill((*first)->pid(), SIGTERM);
    EXPECT_TRUE((*first)->wait_for(20s).has_value());
  }
}

// A headless first start on `home`, running, and the main window's address it printed.
std::pair<std::unique_ptr<base::Child>, std::string> start_first(const fs::path& home) {
  base::ProcessSpec command = headless_start(home);
  command.stdout_mode = base::StreamMode::kPipe;
  command.stderr_mode = base::StreamMode::kDiscard;
  auto child = base::Child::spawn(command);
  if (!child) return {nullptr, child.error().text()};
  std::string address = read_line((*child)->stdout_fd());
  return {std::move(*child), std::move(address)};
}

void end_first(base::Child& first) {
  ::kill(first.pid(), SIGTERM);
  auto status = first.wait_for(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exit_code, 0) << status->status_text();
}

// The running app is known by its record lock: a second start that finds no list of locks, or
// one that names no holder, hands over to it, and names a socket that something else put in the
// place of the app's.
TEST(SingleInstance, ASecondStartWithoutTheSystemsListOfLocksHandsOverToTheAppAndNamesAStranger) {
  TempDir home;
  auto [first, address] = start_first(home.path());
  ASSERT_TRUE(first) << address;
  ASSERT_TRUE(address.starts_with("http://127.")) << address;
  const fs::path data_dir = home / "Library/Application Support/Orvix";
  const fs::path socket = data_dir / kSocketFileName;
  const auto second_start = [&](const LocksTable& table) {
    base::ProcessSpec second = headless_start(home.path(), {orvix::testing::app_host_program()});
    second.env.emplace_back("ORVIX_E2E_LOCKS_TABLE", table.path.string());
    second.timeout = 60s;
    return base::run_process(second);
  };
  const std::vector<LocksTable> tables = locks_tables_without_the_holder(home.path(), data_dir / kLockFileName);
  for (const LocksTable& table : tables) {
    SCOPED_TRACE("locks table " + table.name);
    auto result = second_start(table);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(handed_over_to(address, *result));
  }

  // Something else answers in the app's place (as the app would) while the app runs.
  fs::remove(socket);
  PlantedListener planted(socket);
  ASSERT_TRUE(planted.ok());
  for (const LocksTable& table : tables) {
    SCOPED_TRACE("a stranger, locks table " + table.name);
    auto result = second_start(table);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(named_as_not_the_app(socket, *result));
    EXPECT_NE(result->stderr_text.find("already running, but"), std::string::npos) << result->stderr_text;
  }
  EXPECT_TRUE(first->running());
  end_first(*first);
}

// A second start in a pid namespace of its own, with its own /proc, sees neither the holder's
// pid nor its locks: the app's own answer counts, at the loopback address the app picked at
// random; an answer that is not the app's is named.
TEST(SingleInstance, ASecondStartInAPidNamespaceOfItsOwnTakesTheAppsOwnAnswer) {
  const auto unshare = base::find_executable("unshare");
  if (!unshare) GTEST_SKIP() << "unshare is missing";
  const std::vector<std::string> in_namespaces = {unshare->string(), "--user",  "--map-root-user", "--mount",
                                                  "--pid",           "--fork",  "--kill-child",    "--mount-proc"};
  {
    base::ProcessSpec probe;
    probe.argv = in_namespaces;
    probe.argv.push_back("true");
    probe.timeout = 30s;
    auto probed = base::run_process(probe);
    if (!probed || !probed->success()) {
      GTEST_SKIP() << "no user and pid namespaces here: " << (probed ? probed->stderr_text : probed.error().text());
    }
  }
  TempDir home;
  auto [first, address] = start_first(home.path());
  ASSERT_TRUE(first) << address;
  ASSERT_TRUE(address.starts_with("http://127.")) << address;
  const fs::path socket = home / "Library/Application Support/Orvix" / kSocketFileName;
  const auto second_start = [&] {
    std::vector<std::string> argv = in_namespaces;
    argv.push_back(kOrvix);
    base::ProcessSpec second = headless_start(home.path(), std::move(argv));
    second.timeout = 60s;
    return base::run_process(second);
  };
  auto result = second_start();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(handed_over_to(address, *result));

  fs::remove(socket);
  PlantedListener planted(socket, "http://192.168.1.2:80/w/main/?orvix_secret=x");
  ASSERT_TRUE(planted.ok());
  auto refused = second_start();
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(named_as_not_the_app(socket, *refused));
  EXPECT_TRUE(first->running());
  end_first(*first);
}

// Whether the process has its handler for SIGTERM in place, as /proc tells it.
bool catches_termination(pid_t pid) {
  const std::string status = orvix::testing::read_text("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("SigCgt:\t");
  if (at == std::string::npos) return false;
  const unsigned long long caught = std::stoull(status.substr(at + 8, 16), nullptr, 16);
  return (caught >> (SIGTERM - 1) & 1) != 0;
}

// The README's promise: an answer, or status 1 within 15 s, whatever the running instance does.
// A stopped one takes no connection: every start that gave up on it leaves its connection in the
// socket's queue until the queue is full, and no later start may wait for room there.
TEST(SingleInstance, StartsBesideAStoppedInstanceEachEndWithStatusOneAndSaySo) {
  TempDir home;
  auto [first, address] = start_first(home.path());
  ASSERT_TRUE(first) << address;
  ASSERT_TRUE(address.starts_with("http://127.")) << address;
  ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
  const std::string refusal =
      "orvix: already running, but the running instance cannot be reached (the running instance did not answer); "
      "not starting\n";
  // A deadline far past the 15 s, so that only a start that waits for good fails.
  const auto start = [&] {
    base::ProcessSpec command = headless_start(home.path());
    command.timeout = 120s;
    return base::run_process(command);
  };
  std::vector<std::future<std::expected<base::ProcessResult, base::SpawnError>>> at_once;
  for (int i = 0; i < 20; ++i) at_once.push_back(std::async(std::launch::async, start));
  for (auto& started : at_once) {
    auto result = started.get();
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_TRUE(refused_saying(refusal, *result));
  }
  auto after = start();
  ASSERT_TRUE(after.has_value()) << after.error().text();
  EXPECT_TRUE(refused_saying(refusal, *after));

  // A termination signal ends a start at any step, this wait included: it quits, and says nothing
  // of the instance it would have waited for.
  base::ProcessSpec waiting = headless_start(home.path());
  waiting.stdout_mode = base::StreamMode::kDiscard;
  waiting.stderr_mode = base::StreamMode::kFile;
  waiting.stderr_file = home / "waiting-stderr.txt";
  auto child = base::Child::spawn(waiting);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  ASSERT_TRUE(orvix::testing::eventually([&] { return catches_termination((*child)->pid()); }, 60s));
  ::kill((*child)->pid(), SIGTERM);
  auto status = (*child)->wait_for(60s);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(status->exit_code, 0) << status->status_text();
  EXPECT_EQ(orvix::testing::read_text(home / "waiting-stderr.txt").find("not starting"), std::string::npos);

  ASSERT_EQ(::kill(first->pid(), SIGCONT), 0);
  EXPECT_TRUE(first->running());
  end_first(*first);
}

// What the holder answers reaches the terminal only in the app's own form: nothing that a
// terminal would act on passes through.
TEST(SingleInstance, AHoldersAnswerReachesTheTerminalOnlyInTheAppsOwnForm) {
  struct Case {
    std::string answer;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:9/w/main/?orvix_secret=x", "http://127.0.0.1:9/w/main/?orvix_secret=x\n"},
      {"\x1b]2;owned\x07http://127.0.0.1:9/w/main/?orvix_secret=x", ""},
      {"http://127.0.0.1:9/w/main/\x1b[2J\x1b[31m", ""},
      {"http://127.0.0.1:9/w/main/ and more", ""},
      {"the holder's own words", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.answer));
    TempDir home;
    const fs::path data_dir = home / "Library/Application Support/Orvix";
    fs::create_directories(data_dir);
    LockHolder holder(data_dir / kLockFileName, LockHolder::Takes::kFlockAndRecordLock, data_dir / kSocketFileName,
                      c.answer);
    ASSERT_TRUE(holder.held());
    base::ProcessSpec command = headless_start(home.path());
    command.timeout = 60s;
    auto result = base::run_process(command);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->success()) << result->status_text() << result->stderr_text;
    EXPECT_EQ(result->stdout_text, c.printed);
    EXPECT_EQ(result->stderr_text, "orvix: already running; its main window is shown\n");
  }
}

// Someone tidying the data folder removes the lock file and the socket while the app runs: a
// second start still finds the folder held, and with nothing to ask it does not start.
TEST(SingleInstance, AStartAfterTheLockFileAndSocketWereRemovedDoesNotRunBesideTheFirst) {
  TempDir home;
  auto [first, address] = start_first(home.path());
  ASSERT_TRUE(first) << address;
  ASSERT_TRUE(address.starts_with("http://127.")) << address;
  const fs::path data_dir = home / "Library/Application Support/Orvix";
  ASSERT_TRUE(fs::remove(data_dir / kLockFileName));
  ASSERT_TRUE(fs::remove(data_dir / kSocketFileName));
  const std::string secret = orvix::testing::read_text(data_dir / "web-host.secret");
  base::ProcessSpec second = headless_start(home.path());
  second.timeout = 120s;
  auto result = base::run_process(second);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(refused_saying("already running, but the running instance cannot be reached", *result));
  // Nothing of the first was replaced.
  EXPECT_EQ(orvix::testing::read_text(data_dir / "web-host.secret"), secret);
  EXPECT_TRUE(first->running());
  end_first(*first);
}

}  // namespace
}  // namespace orvix::app::single_instance
