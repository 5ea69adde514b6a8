#include "base/http_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>

#include "base/files.h"
#include "base/sha256.h"

namespace orvix::base::http {

namespace {

struct Reason {
  long status;
  std::string_view text;
};

constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// What one transfer's callbacks share.
struct Transfer {
  CURL* easy = nullptr;
  const StreamHandlers* handlers = nullptr;
  bool head_delivered = false;
  ResponseHead head;
  std::optional<std::string> failure;  // a handler's error
  std::exception_ptr thrown;           // a handler's exception, rethrown once curl has returned
};

ResponseHead read_head(CURL* easy) {
  ResponseHead head;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  head.status = status;
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    head.content_length = static_cast<uint64_t>(length);
  }
  return head;
}

// Hands the final response to on_response once; false when the handler refused it.
bool deliver_head(Transfer& transfer) {
  if (transfer.head_delivered) return true;
  transfer.head_delivered = true;
  transfer.head = read_head(transfer.easy);
  if (!transfer.handlers->on_response) return true;
  auto accepted = transfer.handlers->on_response(transfer.head);
  if (!accepted) {
    transfer.failure = std::move(accepted.error());
    return false;
  }
  return true;
}

// curl passes only the final response's body here: bodies of responses it follows are skipped.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  try {
    if (!deliver_head(transfer)) return 0;
    if (transfer.handlers->on_data) {
      auto taken = transfer.handlers->on_data(std::string_view(data, bytes));
      if (!taken) {
        transfer.failure = std::move(taken.error());
        return 0;
      }
    }
  } catch (...) {
    transfer.thrown = std::current_exception();
    return 0;
  }
  return bytes;
}

std::string curl_text(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') {
    std::string text(detail);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) return text;
  }
  return curl_easy_strerror(code);
}

}  // namespace

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string_view> canonical_reason(long status) {
  const auto* found = std::find_if(std::begin(kReasons), std::end(kReasons),
                                   [status](const Reason& reason) { return reason.status == status; });
  if (found == std::end(kReasons)) return std::nullopt;
  return found->text;
}

std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(canonical_reason(status).value_or("<unknown status code>"));
}

struct Client::Handle {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ClientOptions options;
  char error[CURL_ERROR_SIZE] = {};

  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

Client::Client(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::create(ClientOptions options) {
  global_init();
  auto handle = std::make_unique<Handle>();
  handle->easy = curl_easy_init();
  if (handle->easy == nullptr) return std::unexpected(std::string("failed to create an HTTP client"));
  for (const auto& [name, value] : options.headers) {
    curl_slist* grown = curl_slist_append(handle->headers, (name + ": " + value).c_str());
    if (grown == nullptr) return std::unexpected(std::string("failed to create an HTTP client"));
    handle->headers = grown;
  }
  options.idle_timeout = std::max(options.idle_timeout, std::chrono::seconds(1));
  options.buffer_size = std::clamp<std::size_t>(options.buffer_size, 1024, CURL_MAX_READ_SIZE);
  handle->options = std::move(options);
  return Client(std::move(handle));
}

std::expected<ResponseHead, std::string> Client::get(const std::string& url, const StreamHandlers& handlers) {
  return perform(url, nullptr, handlers);
}

std::expected<ResponseHead, std::string> Client::perform(const std::string& url, const PostBody* post,
                                                         const StreamHandlers& handlers) {
  Handle& h = *handle_;
  CURL* easy = h.easy;
  const ClientOptions& o = h.options;
  // Reset keeps the connection cache, so a retry may reuse the connection.
  curl_easy_reset(easy);
  Transfer transfer;
  transfer.easy = easy;
  transfer.handlers = &handlers;
  h.error[0] = '\0';

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_slist* headers = h.headers;
  curl_slist* post_headers = nullptr;
  if (post != nullptr) {
    // The client's own headers first, then the body's type; curl owns neither list.
    for (curl_slist* item = h.headers; item != nullptr; item = item->next) {
      post_headers = curl_slist_append(post_headers, item->data);
    }
    post_headers = curl_slist_append(post_headers, ("Content-Type: " + post->content_type).c_str());
    // No "Expect: 100-continue" round trip for small bodies.
    post_headers = curl_slist_append(post_headers, "Expect:");
    headers = post_headers;
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post->body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->body.size()));
    // A redirected POST must not turn into a GET of another resource, nor repeat its body elsewhere.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  }
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> post_headers_owner(post_headers,
                                                                                       &curl_slist_free_all);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  const char* protocols = o.https_only ? "https" : "http,https";
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, o.max_redirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(o.connect_timeout).count()));
  // Less than one byte a second over the idle span ends the transfer: a silent server, not a slow one.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.idle_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, o.total_timeout ? static_cast<long>(o.total_timeout->count()) : 0L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(o.buffer_size));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, h.error);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(easy);
  if (transfer.thrown) std::rethrow_exception(transfer.thrown);
  if (transfer.failure) return std::unexpected(std::move(*transfer.failure));
  const bool ended = code == CURLE_OK || (code == CURLE_PARTIAL_FILE && handlers.short_body_is_end);
  if (!ended) return std::unexpected(curl_text(code, h.error));
  // An empty body never reached on_write.
  if (!deliver_head(transfer)) return std::unexpected(std::move(*transfer.failure));
  return transfer.head;
}

namespace {

StreamHandlers collect_body(Client::TextResponse& response, std::size_t max_body) {
  StreamHandlers handlers;
  handlers.on_data = [&response, max_body](std::string_view piece) -> std::expected<void, std::string> {
    if (response.body.size() + piece.size() > max_body) {
      return std::unexpected("response body is larger than " + std::to_string(max_body) + " bytes");
    }
    response.body.append(piece);
    return {};
  };
  return handlers;
}

}  // namespace

std::expected<Client::TextResponse, std::string> Client::post_text(const std::string& url,
                                                                   std::string content_type, std::string body,
                                                                   std::size_t max_body) {
  TextResponse response;
  const PostBody post{std::move(content_type), std::move(body)};
  auto head = perform(url, &post, collect_body(response, max_body));
  if (!head) return std::unexpected(std::move(head.error()));
  response.head = *head;
  return response;
}

std::expected<Client::TextResponse, std::string> Client::get_text(const std::string& url, std::size_t max_body) {
  TextResponse response;
  auto head = get(url, collect_body(response, max_body));
  if (!head) return std::unexpected(std::move(head.error()));
  response.head = *head;
  return response;
}

std::expected<FileDownloadResult, std::string> download_to_file(Client& client, const std::string& url,
                                                                const FileDownload& download) {
  struct File {
    int fd = -1;
    ~File() {
      if (fd >= 0) ::close(fd);
    }
  } file;
  FileDownloadResult result;
  Sha256 digest;

  StreamHandlers handlers;
  handlers.short_body_is_end = true;
  handlers.on_response = [&](const ResponseHead& head) -> std::expected<void, std::string> {
    if (download.accept) {
      if (auto accepted = download.accept(head); !accepted) return accepted;
    }
    result.head = head;
    file.fd = ::open(download.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, download.mode);
    if (file.fd < 0) return std::unexpected(os_error_text(errno));
    // An existing file keeps its old mode through O_CREAT, and the umask narrows a new one.
    if (::fchmod(file.fd, download.mode) != 0) return std::unexpected(os_error_text(errno));
    return {};
  };
  handlers.on_data = [&](std::string_view piece) -> std::expected<void, std::string> {
    if (!write_all_fd(file.fd, piece)) return std::unexpected(os_error_text(errno));
    digest.update(piece);
    result.received += piece.size();
    if (download.on_progress) download.on_progress(result.received, result.head);
    if (download.stop_after && result.received > *download.stop_after) {
      result.stopped_over_limit = true;
      return std::unexpected(std::string("stopped over the limit"));
    }
    return {};
  };

  auto head = client.get(url, handlers);
  if (!head && !result.stopped_over_limit) return std::unexpected(std::move(head.error()));
  if (file.fd < 0) return std::unexpected(std::string("the response was never accepted"));
  if (::fdatasync(file.fd) != 0) return std::unexpected(os_error_text(errno));
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  result.sha256 = digest.hex_digest();
  result.cut_short = result.head.content_length && result.received < *result.head.content_length;
  return result;
}

}  // namespace orvix::base::http
