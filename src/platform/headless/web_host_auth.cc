#include "platform/headless/web_host_auth.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/headless/web_host.h"

namespace orvix::platform {

namespace web_host {

namespace {

bool same_secret(std::string_view given, std::string_view secret) {
  return !secret.empty() && given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return {};
  std::string hex;
  hex.reserve(raw.size() * 2);
  for (unsigned char b : raw) hex += fmt::format("{:02x}", b);
  return hex;
}

std::string random_loopback_address() {
  std::array<unsigned char, 3> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return "127.0.0.1";
  return fmt::format("127.{}.{}.{}", 1 + raw[0] % 255, raw[1], 1 + raw[2] % 254);
}

std::string Credentials::cookie_name() const { return fmt::format("orvix_secret_{}", port); }

std::string Credentials::set_cookie() const {
  return fmt::format("{}={}; Path={}; HttpOnly; SameSite=Strict", cookie_name(), secret, launch_path);
}

std::optional<std::string_view> Credentials::within_launch_path(std::string_view path) const {
  if (launch_path.empty() || !path.starts_with(launch_path)) return std::nullopt;
  std::string_view rest = path.substr(launch_path.size());
  if (rest.empty()) return std::string_view("/");
  if (rest.front() != '/') return std::nullopt;
  return rest;
}

namespace {

// A part of the head as the server parsed it, in place in its read buffer.
struct Part {
  const char* begin;
  size_t size;
};

MHD_Result collect_part(void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
                        size_t value_size) {
  auto* parts = static_cast<std::vector<Part>*>(cls);
  if (key != nullptr) parts->push_back({key, key_size});
  if (value != nullptr) parts->push_back({value, value_size});
  return MHD_YES;
}

bool blank(char c) { return c == '\0' || c == ' ' || c == '\t'; }

// The server parses the head in place: it ends each part (method, target, query keys and values,
// protocol, field names and values) with a NUL byte where its separator was, and takes a NUL
// sent inside a part for that part's end, so "GET\0" reads as "GET" and a Host
// "ADDRESS:PORT\0junk" as this host. The rest of such a part stays in the buffer, outside every
// part: a byte of the head outside the parts that is neither a NUL nor blank gives it away; and
// between the method and the target the only NUL is the method's own end. Where the parts are
// not laid out in one buffer this way nothing can be told, and nothing is refused.
bool nul_inside_a_part(MHD_Connection* connection, std::string_view method, std::string_view url,
                       std::string_view version) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  if (info == nullptr || info->header_size == 0) return false;
  const char* head = method.data();
  const char* end = head + info->header_size;
  std::vector<Part> parts{{method.data(), method.size()}, {url.data(), url.size()}, {version.data(), version.size()}};
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect_part, &parts);
  MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collect_part, &parts);
  for (const Part& part : parts) {
    if (part.begin < head || part.begin + part.size > end) return false;
  }
  if (url.data() <= method.data() + method.size()) return false;
  for (const char* at = method.data() + method.size() + 1; at < url.data(); ++at) {
    if (*at != ' ' && *at != '\t') return true;
  }
  std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.begin < b.begin; });
  const char* at = head;
  for (const Part& part : parts) {
    for (; at < part.begin; ++at) {
      if (!blank(*at)) return true;
    }
    at = std::max(at, part.begin + part.size);
  }
  for (; at < end; ++at) {
    if (!blank(*at)) return true;
  }
  return false;
}

}  // namespace

std::string malformed_head(MHD_Connection* connection, std::string_view method, std::string_view url,
                           std::string_view version) {
  if (!url.starts_with('/')) return "malformed request target";
  if (nul_inside_a_part(connection, method, url, version)) return "NUL byte in the request head";
  return {};
}

Verdict check_request(const Credentials& credentials, MHD_Connection* connection, std::string_view method,
                      std::string_view path, const Headers& headers) {
  if (!is_loopback_address(peer_address(connection))) return {"peer is not on the loopback interface"};

  if (headers.count("Host") != 1 || headers.value("Host") != credentials.authority) return {"wrong Host header"};

  size_t origins = headers.count("Origin");
  if (origins > 1) return {"foreign Origin"};
  if (origins == 1 && headers.value("Origin") != credentials.own_origin) return {"foreign Origin"};
  // A WebSocket is not bound by the same-origin rules: its page must name itself, as browsers do.
  if (origins == 0 && ((method != "GET" && method != "HEAD") || path == kSocketPath)) return {"missing Origin"};

  bool any_secret = false;
  const std::string name = credentials.cookie_name();
  for (std::string_view header : headers.values("Cookie")) {
    while (!header.empty()) {
      size_t end = header.find(';');
      std::string_view pair = trimmed(header.substr(0, end));
      header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      any_secret = true;
      if (same_secret(pair.substr(eq + 1), credentials.secret)) return {};
    }
  }

  Headers query = gather(connection, MHD_GET_ARGUMENT_KIND);
  for (const auto& [key, value] : query.fields) {
    if (key != kWebHostSecretParam) continue;
    any_secret = true;
    if (same_secret(value, credentials.secret)) return {{}, true};
  }
  return {any_secret ? "wrong secret" : "missing secret"};
}

bool asks_for_page(std::string_view method, std::string_view path, const Headers& headers) {
  if (method != "GET" && method != "HEAD") return false;
  std::string_view destination = headers.value("Sec-Fetch-Dest");
  if (!destination.empty()) return destination == "document";
  if (path.starts_with(kApiPrefix)) return false;
  return headers.value("Accept").find("text/html") != std::string_view::npos;
}

}  // namespace web_host

bool is_loopback_address(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace orvix::platform
