#include "platform/headless/headless_desktop.h"

#include <algorithm>
#include <utility>

namespace orvix::platform {

// ---- HeadlessDock ----

std::expected<void, std::string> HeadlessDock::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.push(Call{Call::Kind::activation_policy, policy, false});
  if (failure_) return std::unexpected(*failure_);
  policy_ = policy;
  return {};
}

std::expected<void, std::string> HeadlessDock::set_dock_visible(bool visible) {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.push(Call{Call::Kind::dock_visible, ActivationPolicy::regular, visible});
  if (failure_) return std::unexpected(*failure_);
  dock_visible_ = visible;
  return {};
}

std::expected<void, std::string> HeadlessDock::activate() {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.push(Call{Call::Kind::activate, ActivationPolicy::regular, false});
  if (failure_) return std::unexpected(*failure_);
  ++activations_;
  return {};
}

std::vector<HeadlessDock::Call> HeadlessDock::calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_.items();
}

std::optional<ActivationPolicy> HeadlessDock::policy() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return policy_;
}

std::optional<bool> HeadlessDock::dock_visible() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dock_visible_;
}

int HeadlessDock::activations() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return activations_;
}

void HeadlessDock::set_failure(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(mutex_);
  failure_ = std::move(message);
}

void HeadlessDock::set_record_limit(size_t limit) {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.set_limit(limit);
}

// ---- HeadlessPasteboard ----

std::expected<std::optional<std::string>, PasteboardError> HeadlessPasteboard::read_text() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (read_failure_) return std::unexpected(*read_failure_);
  return text_;
}

std::expected<void, PasteboardError> HeadlessPasteboard::write_text(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (write_failure_) return std::unexpected(*write_failure_);
  text_ = text;
  writes_.push(text);
  return {};
}

std::optional<std::string> HeadlessPasteboard::text() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return text_;
}

void HeadlessPasteboard::set_text(std::optional<std::string> text) {
  std::lock_guard<std::mutex> hold(mutex_);
  text_ = std::move(text);
}

std::vector<std::string> HeadlessPasteboard::writes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return writes_.items();
}

void HeadlessPasteboard::set_read_failure(std::optional<PasteboardError> error) {
  std::lock_guard<std::mutex> hold(mutex_);
  read_failure_ = std::move(error);
}

void HeadlessPasteboard::set_write_failure(std::optional<PasteboardError> error) {
  std::lock_guard<std::mutex> hold(mutex_);
  write_failure_ = std::move(error);
}

void HeadlessPasteboard::set_record_limit(size_t limit) {
  std::lock_guard<std::mutex> hold(mutex_);
  writes_.set_limit(limit);
}

// ---- HeadlessWorkspace ----

std::optional<RunningApp> HeadlessWorkspace::frontmost_app() {
  std::lock_guard<std::mutex> hold(mutex_);
  return frontmost_;
}

std::optional<RunningApp> HeadlessWorkspace::running_app(int32_t pid) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& app : running_) {
    if (app.pid == pid) return app;
  }
  return std::nullopt;
}

std::vector<RunningApp> HeadlessWorkspace::running_apps() {
  std::lock_guard<std::mutex> hold(mutex_);
  return running_;
}

bool HeadlessWorkspace::activate(int32_t pid) {
  std::lock_guard<std::mutex> hold(mutex_);
  activations_.push(pid);
  if (refuse_activation_) return false;
  auto found = std::find_if(running_.begin(), running_.end(),
                            [&](const RunningApp& app) { return app.pid == pid; });
  if (found == running_.end()) return false;
  frontmost_ = *found;
  return true;
}

std::expected<void, std::string> HeadlessWorkspace::open_url(const std::string& url) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return std::unexpected(*failure_);
  opened_.push(url);
  return {};
}

std::expected<void, std::string> HeadlessWorkspace::reveal(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return std::unexpected(*failure_);
  revealed_.push(path);
  return {};
}

std::expected<void, TrashFailure> HeadlessWorkspace::move_to_trash(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return std::unexpected(TrashFailure{false, *failure_});
  trashed_.push(path);
  return {};
}

void HeadlessWorkspace::set_frontmost_app(std::optional<RunningApp> app) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (app && std::none_of(running_.begin(), running_.end(),
                          [&](const RunningApp& known) { return known.pid == app->pid; })) {
    running_.push_back(*app);
  }
  frontmost_ = std::move(app);
}

void HeadlessWorkspace::set_running_apps(std::vector<RunningApp> apps) {
  std::lock_guard<std::mutex> hold(mutex_);
  running_ = std::move(apps);
}

void HeadlessWorkspace::set_refuse_activation(bool refuse) {
  std::lock_guard<std::mutex> hold(mutex_);
  refuse_activation_ = refuse;
}

void HeadlessWorkspace::set_failure(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(mutex_);
  failure_ = std::move(message);
}

std::vector<int32_t> HeadlessWorkspace::activation_requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return activations_.items();
}

std::vector<std::string> HeadlessWorkspace::opened_urls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return opened_.items();
}

std::vector<std::string> HeadlessWorkspace::revealed_paths() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return revealed_.items();
}

std::vector<std::string> HeadlessWorkspace::trashed_paths() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return trashed_.items();
}

void HeadlessWorkspace::set_record_limit(size_t limit) {
  std::lock_guard<std::mutex> hold(mutex_);
  activations_.set_limit(limit);
  opened_.set_limit(limit);
  revealed_.set_limit(limit);
  trashed_.set_limit(limit);
}

}  // namespace orvix::platform
