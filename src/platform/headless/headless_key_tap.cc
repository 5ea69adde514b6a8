#include "platform/headless/headless_key_tap.h"

#include <fmt/format.h>

#include <utility>

#include "base/unicode.h"

namespace orvix::platform {

namespace {

// The limit its held-keys failures name: the desktop's typing waits that long.
constexpr std::chrono::seconds kHeldKeysLimit{10};

std::string decode_utf16(std::u16string_view units) {
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      base::append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      base::append_utf8(text, U'\uFFFD');
    } else {
      base::append_utf8(text, unit);
    }
  }
  return text;
}

std::string chord_text(const KeyChord& chord) {
  std::string out;
  if (chord.ctrl) out += "ctrl+";
  if (chord.shift) out += "shift+";
  if (chord.alt) out += "alt+";
  if (chord.meta) out += "meta+";
  return out + chord.key;
}

}  // namespace

std::expected<void, std::string> HeadlessKeyTap::grab(Handler handler) {
  std::unique_lock<std::mutex> hold(mutex_);
  ++grab_attempts_;
  if (grab_error_) return std::unexpected(*grab_error_);
  if (grabbing_) return std::unexpected(std::string("another key tap is already running"));
  grabbing_ = true;
  end_requested_ = false;
  end_error_.reset();
  changed_.notify_all();

  while (true) {
    changed_.wait(hold, [&] { return !pending_.empty() || end_requested_; });
    while (!pending_.empty()) {
      Pending next = std::move(pending_.front());
      pending_.pop_front();
      hold.unlock();
      bool swallow = false;
      try {
        swallow = handler && handler(next.event);
      } catch (...) {
        // The event passes on when the handler fails, as it would with no tap at all.
      }
      next.verdict->set_value(swallow);
      hold.lock();
    }
    if (end_requested_) break;
  }

  grabbing_ = false;
  end_requested_ = false;
  std::optional<std::string> error = std::exchange(end_error_, std::nullopt);
  changed_.notify_all();
  if (error) return std::unexpected(*error);
  return {};
}

bool HeadlessKeyTap::secure_input_enabled() {
  std::lock_guard<std::mutex> hold(mutex_);
  return secure_input_;
}

std::expected<void, std::string> HeadlessKeyTap::post_unicode(std::u16string_view units,
                                                              std::optional<int32_t> pid) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = take_post_failure()) return std::unexpected(*failure);
  if (!secure_input_) {
    Input input;
    input.kind = Input::Kind::text;
    input.text = PostedText{std::u16string(units), pid};
    inputs_.push(std::move(input));
  }
  return {};
}

std::expected<void, std::string> HeadlessKeyTap::post_key_chord(const KeyChord& chord) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = take_post_failure()) return std::unexpected(*failure);
  if (!secure_input_) {
    Input input;
    input.kind = Input::Kind::chord;
    input.chord = chord;
    inputs_.push(std::move(input));
  }
  return {};
}

KeyChord HeadlessKeyTap::paste_chord() const {
  KeyChord chord;
  chord.meta = true;
  chord.key = "KeyV";
  return chord;
}

void HeadlessKeyTap::reserve_chords(std::vector<KeyChord> chords) {
  std::lock_guard<std::mutex> hold(mutex_);
  reserved_ = std::move(chords);
}

std::vector<KeyChord> HeadlessKeyTap::reserved_chords() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return reserved_;
}

void HeadlessKeyTap::pause(std::chrono::milliseconds gap) {
  std::lock_guard<std::mutex> hold(mutex_);
  Input input;
  input.kind = Input::Kind::pause;
  input.pause = gap;
  inputs_.push(std::move(input));
}

void HeadlessKeyTap::set_grab_error(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(mutex_);
  grab_error_ = std::move(message);
}

int HeadlessKeyTap::grab_attempts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return grab_attempts_;
}

bool HeadlessKeyTap::is_grabbing() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return grabbing_;
}

bool HeadlessKeyTap::wait_until_grabbing(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [&] { return grabbing_ && !end_requested_; });
}

std::optional<bool> HeadlessKeyTap::inject(const KeyEvent& event) {
  auto verdict = std::make_shared<std::promise<bool>>();
  auto answer = verdict->get_future();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!grabbing_ || end_requested_) return std::nullopt;
    pending_.push_back(Pending{event, verdict});
  }
  changed_.notify_all();
  return answer.get();
}

bool HeadlessKeyTap::end_grab(std::optional<std::string> error) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!grabbing_ || end_requested_) return false;
    end_requested_ = true;
    end_error_ = std::move(error);
  }
  changed_.notify_all();
  return true;
}

void HeadlessKeyTap::set_secure_input(bool enabled) {
  std::lock_guard<std::mutex> hold(mutex_);
  secure_input_ = enabled;
}

void HeadlessKeyTap::set_keys_held_down(bool held) {
  std::lock_guard<std::mutex> hold(mutex_);
  keys_held_down_ = held;
}

std::expected<bool, std::string> HeadlessKeyTap::wait_for_released_keys() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (keys_held_down_) return std::unexpected(keys_held_down_failure(kHeldKeysLimit));
  return false;
}

void HeadlessKeyTap::set_post_failure(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(mutex_);
  post_failure_ = std::move(message);
}

void HeadlessKeyTap::fail_next_posts(size_t count, std::string message) {
  std::lock_guard<std::mutex> hold(mutex_);
  failing_posts_ = count;
  failing_post_message_ = std::move(message);
}

std::optional<std::string> HeadlessKeyTap::take_post_failure() {
  if (keys_held_down_) return keys_held_down_failure(kHeldKeysLimit);
  if (post_failure_) return post_failure_;
  if (failing_posts_ == 0) return std::nullopt;
  --failing_posts_;
  return failing_post_message_;
}

std::vector<HeadlessKeyTap::PostedText> HeadlessKeyTap::posted_text() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<PostedText> out;
  for (const auto& input : inputs_) {
    if (input.kind == Input::Kind::text) out.push_back(input.text);
  }
  return out;
}

std::string HeadlessKeyTap::typed_text() const {
  std::u16string units;
  for (const auto& post : posted_text()) units += post.units;
  return decode_utf16(units);
}

std::vector<KeyChord> HeadlessKeyTap::posted_chords() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<KeyChord> out;
  for (const auto& input : inputs_) {
    if (input.kind == Input::Kind::chord) out.push_back(input.chord);
  }
  return out;
}

std::vector<std::chrono::milliseconds> HeadlessKeyTap::pauses() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::chrono::milliseconds> out;
  for (const auto& input : inputs_) {
    if (input.kind == Input::Kind::pause) out.push_back(input.pause);
  }
  return out;
}

std::vector<HeadlessKeyTap::Input> HeadlessKeyTap::inputs() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return inputs_.items();
}

std::vector<std::string> HeadlessKeyTap::input_lines() const {
  std::vector<std::string> lines;
  for (const auto& input : inputs()) {
    switch (input.kind) {
      case Input::Kind::text:
        lines.push_back(input.text.pid
                            ? fmt::format("type \"{}\" to {}", decode_utf16(input.text.units), *input.text.pid)
                            : fmt::format("type \"{}\"", decode_utf16(input.text.units)));
        break;
      case Input::Kind::chord: lines.push_back("chord " + chord_text(input.chord)); break;
      case Input::Kind::pause: lines.push_back(fmt::format("pause {}ms", input.pause.count())); break;
    }
  }
  return lines;
}

void HeadlessKeyTap::set_record_limit(size_t limit) {
  std::lock_guard<std::mutex> hold(mutex_);
  inputs_.set_limit(limit);
}

void HeadlessKeyTap::clear_record() {
  std::lock_guard<std::mutex> hold(mutex_);
  inputs_.clear();
}

}  // namespace orvix::platform
