#include "platform/headless/headless_window_list.h"

#include <utility>

namespace orvix::platform {

HeadlessWindowList::HeadlessWindowList()
    : windows_(std::vector<ListedWindow>{}), screens_(std::vector<DesktopRect>{{0, 0, 1920, 1080}}) {}

std::optional<std::vector<ListedWindow>> HeadlessWindowList::on_screen_windows() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++queries_;
  return windows_;
}

std::optional<std::vector<DesktopRect>> HeadlessWindowList::screen_frames() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++queries_;
  return screens_;
}

std::optional<DesktopPoint> HeadlessWindowList::mouse_location() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++queries_;
  return mouse_;
}

void HeadlessWindowList::set_windows(std::optional<std::vector<ListedWindow>> windows) {
  std::lock_guard<std::mutex> hold(mutex_);
  windows_ = std::move(windows);
}

void HeadlessWindowList::set_screens(std::optional<std::vector<DesktopRect>> screens) {
  std::lock_guard<std::mutex> hold(mutex_);
  screens_ = std::move(screens);
}

void HeadlessWindowList::set_mouse_location(std::optional<DesktopPoint> point) {
  std::lock_guard<std::mutex> hold(mutex_);
  mouse_ = point;
}

int HeadlessWindowList::queries() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return queries_;
}

}  // namespace orvix::platform
