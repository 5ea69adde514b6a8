#include "platform/headless/headless_permissions.h"

#include <utility>

namespace orvix::platform {

// ---- HeadlessPermissions ----

PermissionStatus HeadlessPermissions::status(Permission permission) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = statuses_.find(permission);
  return found == statuses_.end() ? PermissionStatus::authorized : found->second;
}

void HeadlessPermissions::request(Permission permission, std::function<void(bool granted)> done) {
  std::optional<bool> answer;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(permission);
    auto found = statuses_.find(permission);
    PermissionStatus current =
        found == statuses_.end() ? PermissionStatus::authorized : found->second;
    if (permission == Permission::microphone && current == PermissionStatus::not_determined) {
      prompts_.push_back(permission);
      switch (microphone_answer_) {
        case PromptAnswer::grant:
          statuses_[permission] = PermissionStatus::authorized;
          answer = true;
          break;
        case PromptAnswer::deny:
          statuses_[permission] = PermissionStatus::denied;
          answer = false;
          break;
        case PromptAnswer::ignore:
          if (done) waiting_.push_back(std::move(done));
          return;
      }
    } else {
      if (permission != Permission::microphone && current != PermissionStatus::authorized) {
        prompts_.push_back(permission);
      }
      answer = current == PermissionStatus::authorized;
    }
  }
  if (done) done(*answer);
}

void HeadlessPermissions::open_settings(Permission permission) {
  std::lock_guard<std::mutex> hold(mutex_);
  opened_.push_back(permission);
}

void HeadlessPermissions::set_status(Permission permission, PermissionStatus status) {
  std::lock_guard<std::mutex> hold(mutex_);
  statuses_[permission] = status;
}

void HeadlessPermissions::set_microphone_prompt_answer(PromptAnswer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  microphone_answer_ = answer;
}

size_t HeadlessPermissions::answer_microphone_prompt(bool granted) {
  std::vector<std::function<void(bool)>> waiting;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    waiting.swap(waiting_);
    if (!waiting.empty()) {
      statuses_[Permission::microphone] =
          granted ? PermissionStatus::authorized : PermissionStatus::denied;
    }
  }
  for (auto& done : waiting) done(granted);
  return waiting.size();
}

std::vector<Permission> HeadlessPermissions::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

std::vector<Permission> HeadlessPermissions::prompts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return prompts_;
}

std::vector<Permission> HeadlessPermissions::opened_settings() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return opened_;
}

// ---- HeadlessAccessibility ----

HeadlessAccessibility::HeadlessAccessibility(std::shared_ptr<HeadlessPermissions> permissions)
    : permissions_(std::move(permissions)) {}

bool HeadlessAccessibility::is_trusted() {
  return permissions_->status(Permission::accessibility) == PermissionStatus::authorized;
}

bool HeadlessAccessibility::request_trust() {
  bool trusted = false;
  permissions_->request(Permission::accessibility, [&](bool granted) { trusted = granted; });
  return trusted;
}

std::optional<int32_t> HeadlessAccessibility::focused_app_pid() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++queries_;
  if (focused_pid_ && *focused_pid_ > 0) return focused_pid_;
  return std::nullopt;
}

std::optional<FocusedElement> HeadlessAccessibility::focused_element() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++queries_;
  return focused_element_;
}

void HeadlessAccessibility::set_focused_app_pid(std::optional<int32_t> pid) {
  std::lock_guard<std::mutex> hold(mutex_);
  focused_pid_ = pid;
}

void HeadlessAccessibility::set_focused_element(std::optional<FocusedElement> element) {
  std::lock_guard<std::mutex> hold(mutex_);
  focused_element_ = std::move(element);
}

int HeadlessAccessibility::focus_queries() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return queries_;
}

}  // namespace orvix::platform
