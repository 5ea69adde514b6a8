// What the window host puts into and around the pages it serves: the page bridge (see
// web_host.h's page_bridge_script) and the page a browser gets when it comes without the secret.
#pragma once

#include <filesystem>
#include <string>

namespace orvix::platform::web_host {

// The page that says how to open the app, naming the file that holds the launch's address
// (under the home folder written with "~"; "web-host.secret" when there is none).
std::string open_the_app_page(const std::filesystem::path& secret_file);

}  // namespace orvix::platform::web_host
