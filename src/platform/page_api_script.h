#pragma once

#include <string>
#include <string_view>

namespace orvix::platform {

// The page's `window.__ORVIX_SHELL__` as both window hosts give it. A host's bridge script is a
// template holding "@LABEL@" (the window's label) and "@WINDOW_API@" (the shared current-window
// API, which uses the template's own `invoke`, `listen` and `label`); this fills both in.
std::string fill_page_bridge_template(std::string_view bridge_template, std::string_view window_label);

}  // namespace orvix::platform
