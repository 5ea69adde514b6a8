// In-memory privacy permissions and accessibility. Every permission starts authorized (a headless
// desktop allows everything); tests set any status, the answer the user gives to the microphone
// prompt, and the focused element.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/accessibility.h"
#include "platform/permissions.h"

namespace orvix::platform {

class HeadlessPermissions final : public Permissions {
 public:
  // What the user does when the microphone prompt appears.
  enum class PromptAnswer { grant, deny, ignore };

  PermissionStatus status(Permission permission) override;
  // The microphone prompt appears while its status is not determined and is answered as set
  // (ignore: `done` waits for answer_microphone_prompt()). Accessibility and input monitoring
  // record a prompt while not authorized and report their status at once.
  void request(Permission permission, std::function<void(bool granted)> done) override;
  void open_settings(Permission permission) override;

  void set_status(Permission permission, PermissionStatus status);
  void set_microphone_prompt_answer(PromptAnswer answer);
  // Answers the prompts left waiting by PromptAnswer::ignore; returns how many were waiting.
  size_t answer_microphone_prompt(bool granted);

  std::vector<Permission> requests() const;
  // The requests that showed a system prompt.
  std::vector<Permission> prompts() const;
  std::vector<Permission> opened_settings() const;

 private:
  mutable std::mutex mutex_;
  std::map<Permission, PermissionStatus> statuses_;
  PromptAnswer microphone_answer_ = PromptAnswer::grant;
  std::vector<std::function<void(bool)>> waiting_;
  std::vector<Permission> requests_;
  std::vector<Permission> prompts_;
  std::vector<Permission> opened_;
};

// Trust is the accessibility permission of the given permissions.
class HeadlessAccessibility final : public Accessibility {
 public:
  explicit HeadlessAccessibility(std::shared_ptr<HeadlessPermissions> permissions);

  bool is_trusted() override;
  bool request_trust() override;
  std::optional<int32_t> focused_app_pid() override;
  std::optional<FocusedElement> focused_element() override;

  void set_focused_app_pid(std::optional<int32_t> pid);
  void set_focused_element(std::optional<FocusedElement> element);
  int focus_queries() const;

 private:
  std::shared_ptr<HeadlessPermissions> permissions_;
  mutable std::mutex mutex_;
  std::optional<int32_t> focused_pid_;
  std::optional<FocusedElement> focused_element_;
  int queries_ = 0;
};

}  // namespace orvix::platform
