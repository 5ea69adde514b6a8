// The HUD page folder (resources/hud-dist) served over HTTP on 127.0.0.1, so that the native HUD
// panel's page has an ordinary http origin. GET only, no caching, every response closes its
// connection, one log line per file asked for.
//
// Held tighter than a plain file server: connections are served side by side (a thread each, at
// most kMaxConnections, the oldest cut to make room), so that idle or slow clients never hold up
// the HUD page; a connection has about 2 s to send its request head and as long for each write
// of its answer, the request line and the headers are capped, the Host header must name
// 127.0.0.1 and this server's port (a page of another site that rebinds a name to 127.0.0.1 gets
// nothing), and a file is served only when its real path (links resolved) stays inside the folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvix::app::native_hud_static_server {

inline constexpr std::chrono::milliseconds kReadTimeout{2000};
inline constexpr size_t kMaxRequestLineBytes = 8 * 1024;
inline constexpr size_t kMaxHeaderBytes = 32 * 1024;
inline constexpr size_t kMaxHeaderLines = 100;
inline constexpr size_t kMaxConnections = 32;

// The page URL, the server started on the first call that can (the folder exists and the port
// binds); none otherwise, silently, so that a later call tries again.
std::optional<std::string> bundled_hud_url(const platform::Platform& app);

// <resource dir>/resources/hud-dist, or "hud-dist resource dir missing".
std::expected<std::filesystem::path, std::string> resource_hud_dir(const platform::Platform& app);

// A running server; stopping it (or dropping it) ends its thread.
class HudFileServer {
 public:
  // Binds 127.0.0.1 on a port of the system's choosing and starts the accept loop.
  static std::expected<std::unique_ptr<HudFileServer>, std::string> start(std::filesystem::path root);
  ~HudFileServer();
  HudFileServer(const HudFileServer&) = delete;
  HudFileServer& operator=(const HudFileServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>/index.html"
  std::string url() const;
  // Ends the accept loop, cuts the connections still open and waits for them.
  void stop();

  struct Impl;

 private:
  explicit HudFileServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A server that runs for the rest of the process; returns its page URL.
std::expected<std::string, std::string> start_server(std::filesystem::path root);

// Serves one request on the connected socket, then closes it.
void handle_connection(int fd, const std::filesystem::path& root, uint16_t port);

// Writes the head (status, type, length, no-store, close) and the body; failures ignored.
void respond(int fd, std::string_view status, std::string_view content_type, std::string_view body);

// By the last component's extension, case-sensitive: html, js, css, json, png, svg; anything
// else "application/octet-stream".
std::string content_type(const std::filesystem::path& path);

// "[<time>] native-hud-static: <message>" into the core's log file.
void log_server(std::string_view message);

}  // namespace orvix::app::native_hud_static_server
