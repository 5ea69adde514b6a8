// A running program's accessibility tree, as a screen reader reads it: elements found by role and
// name, buttons pressed through their action, text read from it. For tests that drive a real
// window (web pages in WebKitGTK included) on a private desktop with an accessibility bus.
#pragma once

#include <atspi/atspi.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace orvix::testing {

struct AtspiUnref {
  void operator()(AtspiAccessible* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using AccessibleRef = std::unique_ptr<AtspiAccessible, AtspiUnref>;

inline void atspi_ready() {
  static const int started = atspi_init();
  (void)started;
}

inline std::string atspi_text(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

inline std::string name_of(AtspiAccessible* object) { return atspi_text(atspi_accessible_get_name(object, nullptr)); }
inline std::string role_of(AtspiAccessible* object) {
  return atspi_text(atspi_accessible_get_role_name(object, nullptr));
}

// The text an element holds itself (a label's or a paragraph's), empty when it has none.
inline std::string text_of(AtspiAccessible* object) {
  AtspiText* text = atspi_accessible_get_text_iface(object);
  if (text == nullptr) return {};
  const gint length = atspi_text_get_character_count(text, nullptr);
  std::string out = length > 0 ? atspi_text(atspi_text_get_text(text, 0, length, nullptr)) : std::string();
  g_object_unref(text);
  return out;
}

// The application on the accessibility bus whose process is `pid`; none while it has not shown up.
inline AccessibleRef find_application(pid_t pid) {
  atspi_ready();
  AccessibleRef desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
  for (gint i = 0; i < count; ++i) {
    AccessibleRef app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (app && static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr)) == pid) return app;
  }
  return nullptr;
}

// The first element under `root`, in document order, that `match` takes; a fresh read of the
// tree (nothing cached), at most `limit` elements.
inline AccessibleRef find_element(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& match,
                                  int limit = 20000) {
  if (root == nullptr) return nullptr;
  atspi_accessible_clear_cache(root);
  std::function<AccessibleRef(AtspiAccessible*, int)> walk = [&](AtspiAccessible* node, int depth) -> AccessibleRef {
    if (--limit < 0 || depth > 80) return nullptr;
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
      AccessibleRef child(atspi_accessible_get_child_at_index(node, i, nullptr));
      if (!child) continue;
      if (match(child.get())) return child;
      if (auto found = walk(child.get(), depth + 1)) return found;
    }
    return nullptr;
  };
  return walk(root, 0);
}

inline AccessibleRef find_button(AtspiAccessible* root, const std::string& name) {
  return find_element(root, [&](AtspiAccessible* node) {
    return atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON && name_of(node) == name;
  });
}

// Whether some element under `root` holds `text` in its name or its own text.
inline bool shows_text(AtspiAccessible* root, const std::string& text) {
  return find_element(root, [&](AtspiAccessible* node) {
           return name_of(node).find(text) != std::string::npos || text_of(node).find(text) != std::string::npos;
         }) != nullptr;
}

// The applications on the bus and, under `root` when given, its elements as "role: name" lines,
// indented by depth: what a failure shows of the tree.
inline std::string describe(AtspiAccessible* root, int limit = 400) {
  atspi_ready();
  std::string out;
  AccessibleRef desktop(atspi_get_desktop(0));
  const gint apps = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
  for (gint i = 0; i < apps; ++i) {
    AccessibleRef app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (app) out += "application " + name_of(app.get()) + " pid " + std::to_string(atspi_accessible_get_process_id(app.get(), nullptr)) + "\n";
  }
  if (root == nullptr) return out;
  std::function<void(AtspiAccessible*, int)> walk = [&](AtspiAccessible* node, int depth) {
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count && --limit > 0; ++i) {
      AccessibleRef child(atspi_accessible_get_child_at_index(node, i, nullptr));
      if (!child) continue;
      out += std::string(static_cast<size_t>(depth) * 2, ' ') + role_of(child.get()) + ": " + name_of(child.get()) + "\n";
      walk(child.get(), depth + 1);
    }
  };
  walk(root, 0);
  return out;
}

// The element's first action (a button's press), as assistive technology does it.
inline bool press(AtspiAccessible* object) {
  AtspiAction* action = atspi_accessible_get_action_iface(object);
  if (action == nullptr) return false;
  const gboolean done = atspi_action_do_action(action, 0, nullptr);
  g_object_unref(action);
  return done != FALSE;
}

}  // namespace orvix::testing
