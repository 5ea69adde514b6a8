#include "platform/headless/web_host_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include "platform/headless/web_host.h"

namespace orvix::platform {

namespace web_host {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  return std::all_of(label.begin(), label.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

size_t Headers::count(std::string_view name) const {
  return static_cast<size_t>(
      std::count_if(fields.begin(), fields.end(), [&](const auto& field) { return iequals(field.first, name); }));
}

std::string_view Headers::value(std::string_view name) const {
  for (const auto& field : fields)
    if (iequals(field.first, name)) return field.second;
  return {};
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& field : fields)
    if (iequals(field.first, name)) out.push_back(field.second);
  return out;
}

namespace {

MHD_Result collect_field(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<Headers*>(cls)->fields.emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

}  // namespace

Headers gather(MHD_Connection* connection, MHD_ValueKind kind) {
  Headers headers;
  MHD_get_connection_values(connection, kind, collect_field, &headers);
  return headers;
}

std::string peer_address(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

MHD_Result send_reply(MHD_Connection* connection, Reply reply) {
  auto* body = new std::string(std::move(reply.body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), [](void* owned) { delete static_cast<std::string*>(owned); }, body);
  if (response == nullptr) {
    delete body;
    return MHD_NO;
  }
  if (!reply.type.empty()) MHD_add_response_header(response, "Content-Type", reply.type.c_str());
  bool cache_set = false;
  for (const auto& [name, value] : reply.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
    cache_set = cache_set || iequals(name, "Cache-Control");
  }
  if (!cache_set) MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  if (reply.close) MHD_add_response_header(response, "Connection", "close");
  MHD_Result queued = MHD_queue_response(connection, reply.status, response);
  MHD_destroy_response(response);
  return queued;
}

Reply status_reply(unsigned status) {
  Reply reply;
  reply.status = status;
  return reply;
}

Answer failed(std::string error) { return Answer{false, nullptr, std::move(error)}; }
Answer succeeded(base::Json value) { return Answer{true, std::move(value), {}}; }

std::string answer_text(const Answer& answer) {
  base::Json body = base::Json::object();
  body["ok"] = answer.ok;
  if (answer.ok) {
    body["value"] = answer.value;
  } else {
    body["error"] = answer.error;
  }
  return base::to_compact_json(body);
}

Reply json_reply(unsigned status, const Answer& answer) {
  return Reply{status, "application/json", answer_text(answer), {}, false};
}

}  // namespace web_host

bool accepts_brotli(std::string_view accept_encoding) {
  using web_host::iequals;
  using web_host::trimmed;
  while (!accept_encoding.empty()) {
    size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    size_t semicolon = item.find(';');
    if (!iequals(trimmed(item.substr(0, semicolon)), "br")) continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view parameter = trimmed(item.substr(semicolon + 1));
    if (!(parameter.starts_with("q=") || parameter.starts_with("Q="))) return true;
    std::string_view q = trimmed(parameter.substr(2));
    // "0", "0.", "0.0", "0.00", "0.000" refuse; anything else admits.
    return !(q.starts_with('0') && q.find_first_not_of("0.") == std::string_view::npos);
  }
  return false;
}

}  // namespace orvix::platform
