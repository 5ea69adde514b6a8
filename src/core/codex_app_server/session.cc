#include "core/codex_app_server/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/channel.h"
#include "base/files.h"
#include "base/line_reader.h"
#include "base/process.h"
#include "base/unicode.h"
#include "core/codex_app_server/paths.h"

namespace orvix::core::codex_app_server::protocol {

namespace {

using base::Json;

constexpr const char* kDisconnected = "Codex App Server disconnected unexpectedly.";
// The reader's buffer, and the longest line it keeps whole; a longer one cannot be a message.
constexpr size_t kReaderBufferBytes = 8192;
constexpr size_t kMaxLineBytes = 64 * 1024 * 1024;

// An "id" that names request `id`: a non-negative JSON integer (never text, never a fraction).
bool answers(const Json& message, uint64_t id) {
  if (!message.is_object()) return false;
  const auto found = message.find("id");
  if (found == message.end()) return false;
  if (found->is_number_unsigned()) return found->get<uint64_t>() == id;
  if (found->is_number_integer()) return found->get<int64_t>() >= 0 && static_cast<uint64_t>(found->get<int64_t>()) == id;
  return false;
}

bool is_text(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace

// What the session shares with its reader thread: the queue of parsed messages (closed by the
// reader when the stream ends, and by the session when it goes) and the reader's stop.
struct Session::Incoming {
  base::Channel<Json> channel;
  base::CancelFlag stop;
};

Json initialize_params() {
  Json opted_out = Json::array();
  for (const char* method : kOptedOutNotifications) opted_out.push_back(method);
  return Json{{"clientInfo", {{"name", "orvix"}, {"version", "1.2.31"}}},
              {"capabilities", {{"experimentalApi", false}, {"optOutNotificationMethods", std::move(opted_out)}}}};
}

const Json* member_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* current = &value;
  for (std::string_view name : path) {
    if (!current->is_object()) return nullptr;
    const auto found = current->find(name);
    if (found == current->end()) return nullptr;
    current = &*found;
  }
  return current;
}

std::optional<std::string> text_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* found = member_at(value, path);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::expected<std::unique_ptr<Session>, std::string> Session::start(Limits limits) {
  const std::filesystem::path home = codex_home();
  // The assistant keeps its sign-in there: a folder of this user alone.
  if (auto made = base::create_private_dirs_errno(home); !made) {
    return std::unexpected(fmt::format("Failed to prepare Orvix's Codex storage: {}", base::os_error_text(made.error())));
  }

  base::ProcessSpec command;
  command.argv = {codex_binary(), "app-server", "--stdio"};
  command.env = {{"CODEX_HOME", home.string()}};
  command.pipe_stdin = true;
  command.stdout_mode = base::StreamMode::kPipe;
  command.stderr_mode = base::StreamMode::kDiscard;
  auto child = base::Child::spawn(command);
  if (!child) return std::unexpected(fmt::format("Codex App Server failed to start: {}", child.error().text()));

  auto session = std::unique_ptr<Session>(new Session());
  session->limits_ = limits;
  session->child_ = std::move(*child);
  if (session->child_->stdin_fd() < 0) return std::unexpected(std::string("Codex App Server stdin is unavailable."));
  if (session->child_->stdout_fd() < 0) return std::unexpected(std::string("Codex App Server stdout is unavailable."));

  // The reader owns a copy of the output pipe, so that it never reads a descriptor that the
  // session has closed (and the system may have handed out again).
  const int stdout_copy = ::fcntl(session->child_->stdout_fd(), F_DUPFD_CLOEXEC, 3);
  if (stdout_copy < 0) {
    return std::unexpected(fmt::format("Codex App Server failed to start: {}", base::os_error_text(errno)));
  }
  session->incoming_ = std::make_shared<Incoming>();
  try {
    std::thread([stdout_copy, incoming = session->incoming_] { read_messages(stdout_copy, incoming); }).detach();
  } catch (const std::system_error& error) {
    ::close(stdout_copy);
    return std::unexpected(fmt::format("Codex App Server failed to start: {}", error.what()));
  }

  if (auto initialized = session->request_within("initialize", initialize_params(), limits.start); !initialized) {
    return std::unexpected(initialized.error());
  }
  if (auto sent = session->send(Json{{"method", "initialized"}}); !sent) return std::unexpected(sent.error());
  return session;
}

Session::~Session() {
  if (child_) {
    child_->kill_and_reap();
    child_.reset();  // closes our ends of its pipes
  }
  if (incoming_) {
    incoming_->channel.close();
    incoming_->stop.set();
  }
  selected_model_.reset();
}

pid_t Session::pid() const { return child_ ? child_->pid() : -1; }

std::expected<void, std::string> Session::send(const Json& message) {
  return send_by(message, Clock::now() + limits_.request);
}

std::expected<void, std::string> Session::send_by(const Json& message, Clock::time_point deadline) {
  std::string line = base::to_compact_json(message);
  // The child reads UTF-8 text; a string that is not would make the line no JSON at all.
  if (!base::is_valid_utf8(line)) {
    return std::unexpected(std::string("Codex App Server write failed: invalid UTF-8 in a string"));
  }
  line.push_back('\n');
  if (!child_) return std::unexpected(fmt::format("Codex App Server write failed: {}", base::os_error_text(EBADF)));
  // Bounded, since a child that stops reading would otherwise hold the writer for good.
  auto written = child_->write_stdin_until(line, deadline);
  if (!written) {
    const std::string cause = written.error() == ETIMEDOUT ? std::string("timed out") : base::os_error_text(written.error());
    return std::unexpected(fmt::format("Codex App Server write failed: {}", cause));
  }
  return {};
}

std::expected<Json, std::string> Session::receive(Clock::time_point deadline, std::string_view label) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return std::unexpected(fmt::format("Codex timed out waiting for {}.", label));
  auto message = incoming_->channel.recv_timeout(left);
  if (message) return std::move(*message);
  if (message.error() == base::RecvError::kClosed) return std::unexpected(std::string(kDisconnected));
  return std::unexpected(fmt::format("Codex timed out waiting for {}.", label));
}

std::expected<Json, std::string> Session::request(std::string_view method, Json params) {
  return request_within(method, std::move(params), limits_.request);
}

std::expected<Json, std::string> Session::request_within(std::string_view method, Json params,
                                                         std::chrono::milliseconds limit) {
  const uint64_t id = next_id_++;
  // One deadline for the whole exchange, the write included.
  const auto deadline = Clock::now() + limit;
  Json message{{"id", id}, {"method", std::string(method)}, {"params", std::move(params)}};
  if (auto sent = send_by(message, deadline); !sent) return std::unexpected(sent.error());
  while (true) {
    auto message = receive(deadline, method);
    if (!message) return std::unexpected(message.error());
    if (!answers(*message, id)) continue;
    if (const auto error = message->find("error"); error != message->end()) {
      const std::optional<std::string> text = text_at(*error, {"message"});
      return std::unexpected(fmt::format("Codex {} failed: {}", method, text.value_or("Unknown protocol error")));
    }
    if (const auto result = message->find("result"); result != message->end()) return std::move(*result);
    return std::unexpected(fmt::format("Codex {} returned no result.", method));
  }
}

std::expected<Json, std::string> Session::wait_for_turn(std::string_view thread_id, std::string_view turn_id) {
  const auto deadline = Clock::now() + limits_.turn;
  while (true) {
    auto message = receive(deadline, "turn/completed");
    if (!message) return std::unexpected(message.error());
    if (!is_text(member_at(*message, {"method"}), "turn/completed") ||
        !is_text(member_at(*message, {"params", "threadId"}), thread_id) ||
        !is_text(member_at(*message, {"params", "turn", "id"}), turn_id)) {
      continue;
    }
    const std::string status = text_at(*message, {"params", "turn", "status"}).value_or("failed");
    if (status == "completed") {
      const auto params = message->find("params");
      if (params == message->end()) return std::unexpected(std::string("Codex turn completion was invalid."));
      return std::move(*params);
    }
    const std::string cause = text_at(*message, {"params", "turn", "error", "message"}).value_or(status);
    return std::unexpected(fmt::format("Codex transcript cleanup failed: {}", cause));
  }
}

void Session::read_messages(int fd, const std::shared_ptr<Incoming>& incoming) {
  base::read_lines(
      fd, &incoming->stop,
      [&](std::string_view line) {
        // Bytes that are not UTF-8 end the stream, as a text reader's error would.
        if (!base::is_valid_utf8(line)) return false;
        auto parsed = base::parse_json_strict(line);
        if (!parsed) return true;  // malformed lines are skipped unreported
        return incoming->channel.send(std::move(*parsed));
      },
      base::LineReaderOptions{kReaderBufferBytes, kMaxLineBytes});
  ::close(fd);
  incoming->channel.close();
}

}  // namespace orvix::core::codex_app_server::protocol
