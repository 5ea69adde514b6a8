// In-memory Dock presence, pasteboard and workspace: each records what was asked of it (the
// newest entries of each record, see record_ring.h), and its state (frontmost application,
// running applications, pasteboard text) is set by tests.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dock.h"
#include "platform/headless/record_ring.h"
#include "platform/pasteboard.h"
#include "platform/workspace.h"

namespace orvix::platform {

class HeadlessDock final : public Dock {
 public:
  struct Call {
    enum class Kind { activation_policy, dock_visible, activate };
    Kind kind = Kind::activate;
    ActivationPolicy policy = ActivationPolicy::regular;  // activation_policy
    bool visible = false;                                 // dock_visible
    bool operator==(const Call&) const = default;
  };

  std::expected<void, std::string> set_activation_policy(ActivationPolicy policy) override;
  std::expected<void, std::string> set_dock_visible(bool visible) override;
  std::expected<void, std::string> activate() override;

  // Every call in order, failed ones included.
  std::vector<Call> calls() const;
  // What was last applied; none before the first call.
  std::optional<ActivationPolicy> policy() const;
  std::optional<bool> dock_visible() const;
  int activations() const;
  // While set, every call fails with this text and changes nothing.
  void set_failure(std::optional<std::string> message);
  // How many calls the record keeps (the newest ones); 0 keeps none.
  void set_record_limit(size_t limit);

 private:
  mutable std::mutex mutex_;
  RecordRing<Call> calls_;
  std::optional<ActivationPolicy> policy_;
  std::optional<bool> dock_visible_;
  int activations_ = 0;
  std::optional<std::string> failure_;
};

class HeadlessPasteboard final : public Pasteboard {
 public:
  std::expected<std::optional<std::string>, PasteboardError> read_text() override;
  std::expected<void, PasteboardError> write_text(const std::string& text) override;

  // The text on the pasteboard now.
  std::optional<std::string> text() const;
  void set_text(std::optional<std::string> text);
  // Every text written, in order.
  std::vector<std::string> writes() const;
  // While set, reading or writing fails with this error.
  void set_read_failure(std::optional<PasteboardError> error);
  void set_write_failure(std::optional<PasteboardError> error);
  // How many writes the record keeps (the newest ones); 0 keeps none.
  void set_record_limit(size_t limit);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  RecordRing<std::string> writes_;
  std::optional<PasteboardError> read_failure_;
  std::optional<PasteboardError> write_failure_;
};

// Opening, revealing and trashing are only recorded; nothing on disk changes.
class HeadlessWorkspace final : public Workspace {
 public:
  std::optional<RunningApp> frontmost_app() override;
  std::optional<RunningApp> running_app(int32_t pid) override;
  std::vector<RunningApp> running_apps() override;
  // Accepted for a running application (which becomes the frontmost one) unless refused.
  bool activate(int32_t pid) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> reveal(const std::string& path) override;
  std::expected<void, TrashFailure> move_to_trash(const std::string& path) override;

  // The frontmost application; it is added to the running ones when missing there.
  void set_frontmost_app(std::optional<RunningApp> app);
  void set_running_apps(std::vector<RunningApp> apps);
  void set_refuse_activation(bool refuse);
  // While set, open_url, reveal and move_to_trash fail with this text and record nothing.
  void set_failure(std::optional<std::string> message);

  std::vector<int32_t> activation_requests() const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::string> revealed_paths() const;
  std::vector<std::string> trashed_paths() const;
  // How many entries each record keeps (the newest ones); 0 keeps none.
  void set_record_limit(size_t limit);

 private:
  mutable std::mutex mutex_;
  std::optional<RunningApp> frontmost_;
  std::vector<RunningApp> running_;
  bool refuse_activation_ = false;
  std::optional<std::string> failure_;
  RecordRing<int32_t> activations_;
  RecordRing<std::string> opened_;
  RecordRing<std::string> revealed_;
  RecordRing<std::string> trashed_;
};

}  // namespace orvix::platform
