// One running instance per data folder. The first start holds an exclusive lock on a file in the
// data folder for its whole life (the system drops it when the process ends, however it ends),
// with a record lock on it that names the holder to later starts, and listens on a private
// socket beside it; a later start finds the lock held, asks the running instance through that
// socket to show its main window, gets its address back and leaves everything else alone. The
// socket serves its clients side by side, each within a time limit, so that no client holds up a
// later start. An instance that begins to quit stops listening before anything else, and a start
// that finds the lock held with nobody answering waits for it: a start just after a quit starts.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::app::single_instance {

inline constexpr const char* kLockFileName = "orvix.lock";
inline constexpr const char* kSocketFileName = "orvix.sock";
// Where the system lists the file locks that processes hold.
inline constexpr const char* kLocksTable = "/proc/locks";

// What a running instance does when another start asks it to show itself: shows its main window
// and returns the address that opens it; or none when it is quitting, which ends its answers.
using ShowRequestHandler = std::function<std::optional<std::string>()>;

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts answering show requests (the ones that came in meanwhile wait in the socket's
  // queue); at most once. A socket that could not be made leaves this without effect.
  void serve(ShowRequestHandler handler);

  // Stops answering: the socket's name goes and the socket closes, so that later starts wait for
  // the lock instead. From any thread; later calls do nothing. The lock itself stays held.
  void stop_serving();

  // Lines for the log: what had to go from the socket's name, or why there is no socket (later
  // starts then cannot reach this one).
  const std::vector<std::string>& notes() const;

  struct State;

 private:
  friend struct LockMaker;
  explicit InstanceLock(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The error of acquire when another instance holds the data folder.
inline constexpr const char* kHeldByAnotherInstance = "another instance holds the data folder";

// Creates the data folder (0700) when missing, takes the lock and makes the socket, clearing its
// name of whatever stands there (see notes()). Fails with kHeldByAnotherInstance when another
// process holds the lock; otherwise with why the lock cannot be taken safely: the lock file is a
// symbolic link, not a regular file, another user's, or cannot be opened or locked (the system's
// error text), or something that does not hold the lock answers at the socket's name. Only a
// failure that is not kHeldByAnotherInstance leaves the folder's holder unknown. Another
// process's record lock on the lock file is refused as well: later starts would take that process
// for the holder.
std::expected<std::unique_ptr<InstanceLock>, std::string> acquire(const std::filesystem::path& data_dir);

// Asks the instance holding the data folder to show its main window; its address, or why there
// was no answer within `timeout`. Only an answer from the process that holds the lock counts: the
// holder is known from its record lock, or else from the system's list of locks at
// `locks_table`. Where neither names one (the holder is in another pid namespace, or the system
// took no record lock and the list is missing or names no holder of the file), an answer in the
// app's own form counts.
std::expected<std::string, std::string> ask_to_show(const std::filesystem::path& data_dir,
                                                    std::chrono::milliseconds timeout,
                                                    const std::filesystem::path& locks_table = kLocksTable);

// Whether an answer is in the app's own form: its main window's address on a loopback address
// of its own ("http://127.x.y.z:port/...", printable ASCII alone), or nothing (a desktop window
// has no address). Only such an answer is shown on a terminal.
bool is_own_answer(std::string_view answer);

// How a start ends up: holding the data folder, or handed over to the running instance (its
// address), or neither, with the line that says why.
struct Claim {
  std::unique_ptr<InstanceLock> lock;
  std::optional<std::string> shown;
  std::string refusal;
};

// Takes the data folder, or else asks its holder to show its main window (as ask_to_show). A holder
// that gives no answer may be quitting: the lock is tried again until `wait` has passed.
Claim claim(const std::filesystem::path& data_dir, std::chrono::milliseconds wait,
            const std::filesystem::path& locks_table = kLocksTable);

}  // namespace orvix::app::single_instance
