// An in-memory key tap. A test feeds events to a running grab as the keyboard would and reads the
// handler's verdict; synthetic typing, chords and the pauses between them are recorded, in order,
// in a capped ring (the newest entries; see record_ring.h). Pauses are recorded, not slept.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/record_ring.h"
#include "platform/key_tap.h"

namespace orvix::platform {

class HeadlessKeyTap final : public KeyTap {
 public:
  struct PostedText {
    std::u16string units;
    std::optional<int32_t> pid;
    bool operator==(const PostedText&) const = default;
  };
  // One synthetic input in posting order.
  struct Input {
    enum class Kind { text, chord, pause };
    Kind kind = Kind::text;
    PostedText text;                     // text
    KeyChord chord;                      // chord
    std::chrono::milliseconds pause{0};  // pause
    bool operator==(const Input&) const = default;
  };

  // Blocks until end_grab(); fails at once while a grab error is set or another grab runs.
  std::expected<void, std::string> grab(Handler handler) override;
  bool secure_input_enabled() override;
  // While secure input is on the system drops synthetic events: the post succeeds and nothing is
  // recorded.
  std::expected<void, std::string> post_unicode(std::u16string_view units,
                                                std::optional<int32_t> pid) override;
  std::expected<void, std::string> post_key_chord(const KeyChord& chord) override;
  // Command+V, as the desktop these backends stand in for pastes.
  KeyChord paste_chord() const override;
  // Recorded; returns at once.
  void pause(std::chrono::milliseconds gap) override;
  // Nothing is kept from anybody in memory: the set is only remembered for tests to read.
  void reserve_chords(std::vector<KeyChord> chords) override;
  std::vector<KeyChord> reserved_chords() const;

  // Makes every later grab fail at once with the text (none: grabs work again).
  void set_grab_error(std::optional<std::string> message);
  int grab_attempts() const;
  bool is_grabbing() const;
  bool wait_until_grabbing(std::chrono::milliseconds timeout) const;
  // Hands the event to the running grab's handler, on the grabbing thread, and returns whether it
  // was swallowed; none when no grab runs. Must not be called from the handler itself.
  std::optional<bool> inject(const KeyEvent& event);
  // Ends the running grab after the events already injected: with success, or with the error.
  // False when no grab runs.
  bool end_grab(std::optional<std::string> error = std::nullopt);

  void set_secure_input(bool enabled);
  // While set, the user holds keys down past the typing's limit: waiting for them to be let go
  // fails, and so does every post, each with a keys_held_down_failure, and nothing is recorded.
  void set_keys_held_down(bool held);
  std::expected<bool, std::string> wait_for_released_keys() override;
  // While set, post_unicode and post_key_chord fail with this text and record nothing.
  void set_post_failure(std::optional<std::string> message);
  // The next `count` posts (text or chord) fail with this text and record nothing; later ones
  // work again.
  void fail_next_posts(size_t count, std::string message);
  std::vector<PostedText> posted_text() const;
  // Everything posted, in order, decoded from UTF-16 as one text (a pair split between two posts
  // still decodes to its character; a lone surrogate gives U+FFFD).
  std::string typed_text() const;
  std::vector<KeyChord> posted_chords() const;
  std::vector<std::chrono::milliseconds> pauses() const;
  // Texts, chords and pauses in order.
  std::vector<Input> inputs() const;
  // The same as lines for tests to compare: `type "abc"` (globally), `type "abc" to 77`,
  // `chord meta+KeyV`, `pause 6ms`.
  std::vector<std::string> input_lines() const;
  // How many inputs the record keeps (the newest ones); 0 keeps none.
  void set_record_limit(size_t limit);
  void clear_record();

 private:
  struct Pending {
    KeyEvent event;
    std::shared_ptr<std::promise<bool>> verdict;
  };

  // The failure a post meets now, counting down the failing posts. Called with the lock held.
  std::optional<std::string> take_post_failure();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<std::string> grab_error_;
  int grab_attempts_ = 0;
  bool grabbing_ = false;
  bool end_requested_ = false;
  std::optional<std::string> end_error_;
  std::deque<Pending> pending_;
  bool secure_input_ = false;
  bool keys_held_down_ = false;
  std::optional<std::string> post_failure_;
  size_t failing_posts_ = 0;
  std::string failing_post_message_;
  RecordRing<Input> inputs_;
  std::vector<KeyChord> reserved_;
};

}  // namespace orvix::platform
