// The page calls that wait on the app: each runs on the shell's main thread (when there is a
// shell), is answered once, and is answered for the app when the main thread does not take it or
// no answer comes in time. A call that came as a request keeps its connection suspended until its
// answer; one that came over a WebSocket hands its answer to the socket.
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/json_text.h"
#include "platform/headless/headless_windows.h"
#include "platform/headless/web_host_http.h"
#include "platform/shell.h"

namespace orvix::platform::web_host {

inline constexpr const char* kNotTaken = "The app did not take the call in time.";
inline constexpr const char* kNoAnswer = "The app did not answer the call in time.";
inline constexpr const char* kStopping = "The app is shutting down.";

// A page call waiting for its answer.
struct PendingCall {
  enum class Phase { dispatching, suspended, answered };
  MHD_Connection* connection = nullptr;
  // Set for a call that came over a WebSocket: takes the answer in place of a resumed request.
  std::function<void(Answer)> deliver;
  Clock::time_point take_by;  // the main thread must have taken it by then
  Clock::time_point answer_by;
  std::atomic<bool> taken{false};
  Phase phase = Phase::dispatching;  // under the queue's mutex
  Answer answer;
};

class CallQueue : public std::enable_shared_from_this<CallQueue> {
 public:
  // Without a shell, calls run on the server thread that took them.
  CallQueue(std::shared_ptr<HeadlessWindowHost> windows, std::shared_ptr<Shell> shell,
            std::chrono::milliseconds main_thread_timeout, std::chrono::milliseconds call_timeout);

  // A request's call (POST /__orvix/invoke or /__orvix/page-load) once its body is in: queues the
  // answer when it is already there, else suspends the connection until the answer comes.
  MHD_Result start(MHD_Connection* connection, Request& request);
  // Queues the answer of the request's call once it is in (the resumed connection asks again).
  MHD_Result answer(MHD_Connection* connection, Request& request);

  // A WebSocket's call; `deliver` takes its answer (kStopping at once when the host is stopping).
  void invoke_for_socket(std::function<void(Answer)> deliver, const std::string& window, std::string command,
                         base::Json args, bool local_content);

  // Answers the calls whose time is up.
  void answer_late(Clock::time_point now);
  // Answers every call still waiting with kStopping; no call is taken after it.
  void stop();

 private:
  std::shared_ptr<PendingCall> open(MHD_Connection* connection, std::function<void(Answer)> deliver);
  void finish(const std::shared_ptr<PendingCall>& call, Answer answer);
  void dispatch(const std::shared_ptr<PendingCall>& call, std::function<void()> work);
  void invoke(const std::shared_ptr<PendingCall>& call, const base::Json& body, const Request& request);
  void invoke(const std::shared_ptr<PendingCall>& call, const std::string& label, std::string command,
              base::Json args, bool local_content, std::string page_url);
  void page_load(const std::shared_ptr<PendingCall>& call, const base::Json& body);

  const std::shared_ptr<HeadlessWindowHost> windows_;
  const std::shared_ptr<Shell> shell_;
  const std::chrono::milliseconds main_thread_timeout_;
  const std::chrono::milliseconds call_timeout_;

  std::mutex mutex_;
  std::set<std::shared_ptr<PendingCall>> calls_;
  bool stopping_ = false;
};

}  // namespace orvix::platform::web_host
