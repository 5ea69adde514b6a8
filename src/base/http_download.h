// The program's one HTTP client for downloads, over libcurl: plain GET requests that follow
// redirects, with time limits that bound how long the server may stay silent rather than how long
// a transfer may take, streaming the body to the caller piece by piece, and a file download that
// hashes what it writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvix::base::http {

// libcurl's process-wide set-up, done once; start-up calls it before any thread runs, and
// Client::create calls it too for programs that did not.
void global_init();

// The standard reason phrase of a status code ("Not Found"), none for codes outside the table.
std::optional<std::string_view> canonical_reason(long status);
// "404 Not Found"; "599 <unknown status code>" for codes outside the table. The server's own
// reason phrase is never used.
std::string status_text(long status);

struct ClientOptions {
  std::chrono::seconds connect_timeout{15};
  // The longest the server may send nothing: while the response is awaited and between pieces of
  // the body. Whole seconds, at least 1. Not a limit on the whole transfer.
  std::chrono::seconds idle_timeout{1800};
  // A limit on the whole transfer, for small requests that must not take long; none by default.
  std::optional<std::chrono::milliseconds> total_timeout;
  long max_redirects = 10;
  // Refuses plain http, also as a redirect target.
  bool https_only = false;
  // Sent with every request, e.g. {"User-Agent", "..."}; nothing else is added (no User-Agent of
  // curl's own, no compression).
  std::vector<std::pair<std::string, std::string>> headers;
  // The most a body piece handed to on_data holds.
  std::size_t buffer_size = 65536;
};

// The final response, after every redirect.
struct ResponseHead {
  long status = 0;
  std::optional<uint64_t> content_length;  // as the server declared it
  bool success() const { return status >= 200 && status <= 299; }
};

struct StreamHandlers {
  // Called once with the final response, before any of its body. An error ends the transfer and
  // is its result.
  std::function<std::expected<void, std::string>(const ResponseHead&)> on_response;
  // Called for every piece of the body (at most buffer_size bytes). An error ends the transfer
  // and is its result.
  std::function<std::expected<void, std::string>(std::string_view piece)> on_data;
  // When the connection closes before the declared length has arrived: true ends the transfer
  // normally (the caller counts what it got), false makes it an error.
  bool short_body_is_end = false;
};

// Only http and https (or https alone), also for redirects. One client serves one thread at a time; the connection
// is kept between its requests.
class Client {
 public:
  static std::expected<Client, std::string> create(ClientOptions options = {});
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // One GET of `url`, its body streamed to the handlers. Transport failures (name resolution,
  // connection, TLS, time limits, too many redirects) give libcurl's description.
  std::expected<ResponseHead, std::string> get(const std::string& url, const StreamHandlers& handlers);

  struct TextResponse {
    ResponseHead head;
    std::string body;
  };
  // One GET with the body kept in memory, for small answers; a body beyond `max_body` bytes is an
  // error.
  std::expected<TextResponse, std::string> get_text(const std::string& url, std::size_t max_body = 8 << 20);
  // One POST of `body` with that Content-Type, the answer kept in memory like get_text's.
  // Redirects are not followed: the redirect itself is the response.
  std::expected<TextResponse, std::string> post_text(const std::string& url, std::string content_type,
                                                     std::string body, std::size_t max_body = 1 << 20);

 private:
  struct PostBody {
    std::string content_type;
    std::string body;
  };
  std::expected<ResponseHead, std::string> perform(const std::string& url, const PostBody* post,
                                                   const StreamHandlers& handlers);
  struct Handle;
  explicit Client(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

struct FileDownload {
  std::filesystem::path path;
  // The file's mode; an existing file is truncated and given this mode.
  mode_t mode = 0600;
  // Decides on the final response before the file is touched; its error ends the download.
  std::function<std::expected<void, std::string>(const ResponseHead&)> accept;
  // After every piece is written: the bytes written so far and the final response.
  std::function<void(uint64_t received, const ResponseHead& head)> on_progress;
  // Once more than this many bytes have arrived, the body is read no further (a server that sends
  // no length could otherwise fill the disk); the result then says so.
  std::optional<uint64_t> stop_after;
};

struct FileDownloadResult {
  ResponseHead head;
  uint64_t received = 0;
  std::string sha256;  // lower-case hexadecimal digest of the bytes written
  // The connection closed before the declared length arrived (received < content_length).
  bool cut_short = false;
  // Reading stopped once more than FileDownload::stop_after bytes had arrived.
  bool stopped_over_limit = false;
};

// Streams the body of a GET into the file: the file is created (or truncated) only once `accept`
// took the response; every piece is written, hashed and counted; the data is flushed to the
// storage device (fdatasync) before the file is closed. File errors give the system's description
// with its number. The file is left where it is whatever happens: removing a failed download is
// the caller's choice. A body stopped at FileDownload::stop_after is flushed and returned like a
// whole one, with stopped_over_limit set.
std::expected<FileDownloadResult, std::string> download_to_file(Client& client, const std::string& url,
                                                                const FileDownload& download);

}  // namespace orvix::base::http
