#include "platform/headless/headless_plugins.h"

#include <utility>

namespace orvix::platform {

// ---- HeadlessDialog ----

std::expected<HeadlessDialog::Answer, std::string> HeadlessDialog::open(
    const OpenDialogOptions& options) {
  std::lock_guard<std::mutex> hold(mutex_);
  requests_.push_back(options);
  std::expected<Answer, std::string> answer(std::in_place, std::nullopt);
  if (!answers_.empty()) {
    answer->swap(answers_.front());
    answers_.pop_front();
  }
  return answer;
}

void HeadlessDialog::queue_answer(Answer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<OpenDialogOptions> HeadlessDialog::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

// ---- HeadlessNotifications ----

NotificationPermission HeadlessNotifications::permission_state() {
  std::lock_guard<std::mutex> hold(mutex_);
  return state_;
}

NotificationPermission HeadlessNotifications::request_permission() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (state_ == NotificationPermission::prompt) state_ = prompt_answer_;
  return state_;
}

std::expected<void, std::string> HeadlessNotifications::notify(const std::string& title,
                                                               const std::string& body) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (state_ != NotificationPermission::granted) {
    return std::unexpected(std::string("notification permission not granted"));
  }
  sent_.push_back(Sent{title, body});
  return {};
}

void HeadlessNotifications::set_permission_state(NotificationPermission state) {
  std::lock_guard<std::mutex> hold(mutex_);
  state_ = state;
}

void HeadlessNotifications::set_prompt_answer(NotificationPermission answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  prompt_answer_ = answer;
}

std::vector<HeadlessNotifications::Sent> HeadlessNotifications::sent() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return sent_;
}

// ---- HeadlessOpener ----

std::expected<void, std::string> HeadlessOpener::open_url(const std::string& url) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return std::unexpected(*failure_);
  urls_.push_back(url);
  return {};
}

std::expected<void, std::string> HeadlessOpener::reveal_item_in_dir(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return std::unexpected(*failure_);
  revealed_.push_back(path);
  return {};
}

void HeadlessOpener::set_failure(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(mutex_);
  failure_ = std::move(message);
}

std::vector<std::string> HeadlessOpener::opened_urls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return urls_;
}

std::vector<std::string> HeadlessOpener::revealed_paths() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return revealed_;
}

// ---- HeadlessUpdaterPlugin ----

struct HeadlessUpdaterPlugin::State {
  std::mutex mutex;
  std::optional<std::string> unavailable;
  std::expected<std::optional<AvailableUpdate>, std::string> check_result{
      std::optional<AvailableUpdate>{}};
  std::optional<std::string> install_failure;
  std::optional<uint64_t> download_length;
  int checks = 0;
  std::vector<std::string> installed;
};

namespace {

class HeadlessUpdater final : public Updater {
 public:
  explicit HeadlessUpdater(std::shared_ptr<HeadlessUpdaterPlugin::State> state)
      : state_(std::move(state)) {}

  std::expected<std::optional<AvailableUpdate>, std::string> check() override {
    std::lock_guard<std::mutex> hold(state_->mutex);
    ++state_->checks;
    return state_->check_result;
  }

  std::expected<void, std::string> download_and_install(const AvailableUpdate& update,
                                                        ChunkCallback on_chunk,
                                                        FinishedCallback on_finished) override {
    std::optional<uint64_t> length;
    {
      std::lock_guard<std::mutex> hold(state_->mutex);
      if (state_->install_failure) return std::unexpected(*state_->install_failure);
      length = state_->download_length;
    }
    if (length && on_chunk) on_chunk(*length, length);
    if (on_finished) on_finished();
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->installed.push_back(update.version);
    return {};
  }

 private:
  std::shared_ptr<HeadlessUpdaterPlugin::State> state_;
};

}  // namespace

HeadlessUpdaterPlugin::HeadlessUpdaterPlugin() : state_(std::make_shared<State>()) {}

std::expected<std::shared_ptr<Updater>, std::string> HeadlessUpdaterPlugin::updater() {
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->unavailable) return std::unexpected(*state_->unavailable);
  }
  return std::make_shared<HeadlessUpdater>(state_);
}

void HeadlessUpdaterPlugin::set_unavailable(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->unavailable = std::move(message);
}

void HeadlessUpdaterPlugin::set_check_result(
    std::expected<std::optional<AvailableUpdate>, std::string> result) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->check_result = std::move(result);
}

void HeadlessUpdaterPlugin::set_install_failure(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->install_failure = std::move(message);
}

void HeadlessUpdaterPlugin::set_download_length(std::optional<uint64_t> length) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->download_length = length;
}

int HeadlessUpdaterPlugin::checks() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->checks;
}

std::vector<std::string> HeadlessUpdaterPlugin::installed() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->installed;
}

}  // namespace orvix::platform
