// In-memory shell plugins: file dialogs answer as scripted, notifications and opened items are
// recorded, and the updater finds and installs what a test sets up.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/notification.h"
#include "platform/opener.h"
#include "platform/updater.h"

namespace orvix::platform {

class HeadlessDialog final : public DialogPlugin {
 public:
  using Answer = std::optional<std::vector<std::string>>;

  // Gives the next queued answer; with none queued the user cancels.
  std::expected<Answer, std::string> open(const OpenDialogOptions& options) override;

  void queue_answer(Answer answer);
  std::vector<OpenDialogOptions> requests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<OpenDialogOptions> requests_;
};

class HeadlessNotifications final : public NotificationPlugin {
 public:
  struct Sent {
    std::string title;
    std::string body;
    bool operator==(const Sent&) const = default;
  };

  NotificationPermission permission_state() override;
  // While the state is prompt, the user answers as set (default: granted).
  NotificationPermission request_permission() override;
  std::expected<void, std::string> notify(const std::string& title,
                                          const std::string& body) override;

  void set_permission_state(NotificationPermission state);
  void set_prompt_answer(NotificationPermission answer);
  std::vector<Sent> sent() const;

 private:
  mutable std::mutex mutex_;
  NotificationPermission state_ = NotificationPermission::granted;
  NotificationPermission prompt_answer_ = NotificationPermission::granted;
  std::vector<Sent> sent_;
};

class HeadlessOpener final : public OpenerPlugin {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> reveal_item_in_dir(const std::string& path) override;

  // While set, both calls fail with this text and record nothing.
  void set_failure(std::optional<std::string> message);
  std::vector<std::string> opened_urls() const;
  std::vector<std::string> revealed_paths() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::string> urls_;
  std::vector<std::string> revealed_;
};

// By default the updater builds, finds no update and installs nothing.
class HeadlessUpdaterPlugin final : public UpdaterPlugin {
 public:
  HeadlessUpdaterPlugin();

  std::expected<std::shared_ptr<Updater>, std::string> updater() override;

  // While set, updater() fails with this text.
  void set_unavailable(std::optional<std::string> message);
  void set_check_result(std::expected<std::optional<AvailableUpdate>, std::string> result);
  // While set, download_and_install fails with this text and installs nothing.
  void set_install_failure(std::optional<std::string> message);
  // The length the download reports in one chunk (none: no chunk, only the finish).
  void set_download_length(std::optional<uint64_t> length);

  int checks() const;
  // Versions installed, in order.
  std::vector<std::string> installed() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvix::platform
