#include "platform/headless/web_host_calls.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace orvix::platform::web_host {

CallQueue::CallQueue(std::shared_ptr<HeadlessWindowHost> windows, std::shared_ptr<Shell> shell,
                     std::chrono::milliseconds main_thread_timeout, std::chrono::milliseconds call_timeout)
    : windows_(std::move(windows)),
      shell_(std::move(shell)),
      main_thread_timeout_(main_thread_timeout),
      call_timeout_(call_timeout) {}

std::shared_ptr<PendingCall> CallQueue::open(MHD_Connection* connection, std::function<void(Answer)> deliver) {
  auto call = std::make_shared<PendingCall>();
  call->connection = connection;
  call->deliver = std::move(deliver);
  const auto now = Clock::now();
  call->take_by = now + main_thread_timeout_;
  call->answer_by = now + call_timeout_;
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopping_) return nullptr;
  calls_.insert(call);
  return call;
}

// Answers a call once; later answers are dropped.
void CallQueue::finish(const std::shared_ptr<PendingCall>& call, Answer answer) {
  bool resume = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (call->phase == PendingCall::Phase::answered) return;
    resume = call->phase == PendingCall::Phase::suspended;
    call->phase = PendingCall::Phase::answered;
    if (call->deliver) {
      calls_.erase(call);
    } else {
      call->answer = std::move(answer);
    }
  }
  if (call->deliver) {
    call->deliver(std::move(answer));
    return;
  }
  // A suspended connection stays as it is until resumed, and only this call resumes it.
  if (resume) MHD_resume_connection(call->connection);
}

// Runs `work` for the call on the main thread when there is a shell; `work` answers through
// finish(). A task the loop drops, or takes only after the call gave up, answers kNotTaken.
void CallQueue::dispatch(const std::shared_ptr<PendingCall>& call, std::function<void()> work) {
  if (!shell_) {
    call->taken = true;
    work();
    return;
  }
  struct NotTakenOnDrop {
    std::weak_ptr<CallQueue> queue;
    std::shared_ptr<PendingCall> call;
    bool ran = false;
    ~NotTakenOnDrop() {
      if (ran) return;
      if (auto alive = queue.lock()) alive->finish(call, failed(kNotTaken));
    }
  };
  auto guard = std::make_shared<NotTakenOnDrop>();
  guard->queue = weak_from_this();
  guard->call = call;
  bool posted = shell_->post([guard, work = std::move(work)]() mutable {
    guard->ran = true;
    if (Clock::now() > guard->call->take_by) {
      if (auto alive = guard->queue.lock()) alive->finish(guard->call, failed(kNotTaken));
      return;
    }
    guard->call->taken = true;
    work();
  });
  if (!posted) {
    guard->ran = true;
    finish(call, failed(kNotTaken));
  }
}

MHD_Result CallQueue::start(MHD_Connection* connection, Request& request) {
  auto call = open(connection, nullptr);
  if (!call) return send_reply(connection, json_reply(503, failed(kStopping)));
  request.call = call;

  if (request.too_large) {
    finish(call, failed("The call's body is too large."));
  } else {
    auto body = base::parse_json_strict(request.body);
    if (!body || !body->is_object()) {
      finish(call, failed("The call's body is not JSON."));
    } else if (request.kind == Request::Kind::invoke) {
      invoke(call, *body, request);
    } else {
      page_load(call, *body);
    }
  }

  bool ready;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ready = call->phase == PendingCall::Phase::answered;
  }
  if (ready) return answer(connection, request);
  MHD_suspend_connection(connection);
  bool raced = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (call->phase == PendingCall::Phase::answered) {
      raced = true;
    } else {
      call->phase = PendingCall::Phase::suspended;
    }
  }
  if (raced) MHD_resume_connection(connection);
  return MHD_YES;
}

MHD_Result CallQueue::answer(MHD_Connection* connection, Request& request) {
  Answer answer;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (request.call->phase != PendingCall::Phase::answered) return MHD_YES;
    answer = std::move(request.call->answer);
    calls_.erase(request.call);
  }
  const bool malformed = !answer.ok && (answer.error == "The call's body is not JSON." ||
                                        answer.error == "The call's body is too large.");
  return send_reply(connection, json_reply(malformed ? 400 : 200, answer));
}

void CallQueue::invoke_for_socket(std::function<void(Answer)> deliver, const std::string& window,
                                  std::string command, base::Json args, bool local_content) {
  auto call = open(nullptr, deliver);
  if (!call) {
    deliver(failed(kStopping));
    return;
  }
  invoke(call, window, std::move(command), std::move(args), local_content, {});
}

void CallQueue::invoke(const std::shared_ptr<PendingCall>& call, const base::Json& body, const Request& request) {
  if (!body.contains("window") || !body["window"].is_string() || !body.contains("command") ||
      !body["command"].is_string()) {
    finish(call, failed("The call needs a window and a command."));
    return;
  }
  invoke(call, body["window"].get<std::string>(), body["command"].get<std::string>(),
         body.contains("args") ? body["args"] : base::Json::object(), request.local_content, request.page_url);
}

void CallQueue::invoke(const std::shared_ptr<PendingCall>& call, const std::string& label, std::string command,
                       base::Json args, bool local_content, std::string page_url) {
  auto window = windows_->headless_window(label);
  if (!window) {
    finish(call, failed(fmt::format("window {} not found", label)));
    return;
  }
  Invocation invocation;
  invocation.window_label = label;
  invocation.command = std::move(command);
  invocation.args = std::move(args);
  // A window whose page is an outside address, or a call that names a page elsewhere, is not
  // the app's own content.
  invocation.local_content = local_content && is_app_content(window->definition().url);
  invocation.page_url = std::move(page_url);
  std::weak_ptr<CallQueue> weak = weak_from_this();
  invocation.respond = [weak, call](std::expected<base::Json, std::string> result) {
    auto queue = weak.lock();
    if (!queue) return;
    queue->finish(call, result ? succeeded(std::move(*result)) : failed(std::move(result.error())));
  };
  dispatch(call, [windows = windows_, invocation = std::move(invocation)]() mutable {
    windows->invoke(std::move(invocation));
  });
}

void CallQueue::page_load(const std::shared_ptr<PendingCall>& call, const base::Json& body) {
  if (!body.contains("window") || !body["window"].is_string()) {
    finish(call, failed("The call needs a window."));
    return;
  }
  std::string label = body["window"].get<std::string>();
  std::weak_ptr<CallQueue> weak = weak_from_this();
  dispatch(call, [weak, windows = windows_, label, call] {
    Answer answer = windows->load_page(label) ? succeeded(nullptr) : failed(fmt::format("window {} not found", label));
    if (auto queue = weak.lock()) queue->finish(call, std::move(answer));
  });
}

void CallQueue::answer_late(Clock::time_point now) {
  std::vector<std::pair<std::shared_ptr<PendingCall>, const char*>> late;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& call : calls_) {
      if (call->phase == PendingCall::Phase::answered) continue;
      if (!call->taken && now > call->take_by) {
        late.emplace_back(call, kNotTaken);
      } else if (now > call->answer_by) {
        late.emplace_back(call, kNoAnswer);
      }
    }
  }
  for (auto& [call, why] : late) finish(call, failed(why));
}

void CallQueue::stop() {
  std::vector<std::shared_ptr<PendingCall>> waiting;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    waiting.assign(calls_.begin(), calls_.end());
  }
  for (const auto& call : waiting) finish(call, failed(kStopping));
}

}  // namespace orvix::platform::web_host
