#pragma once
// What a route gives back to the connection: a complete response, or a
// response head whose body is streamed from a file.
#include <boost/beast/http.hpp>

#include <cstdint>
#include <ctime>
#include <string>
#include <optional>
#include <unistd.h>
#include <utility>

namespace velmar {

namespace http = boost::beast::http;
using RequestHead = http::request_header<>;
using Response = http::response<http::string_body>;

/// Owns a file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

/// A byte range of an open file, sent as the body after the head.
struct FileSlice {
  UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

/// The answer of a route. When `file` is set, `head` carries the headers
/// (content-length included) and its string body stays empty.
struct Reply {
  Response head;
  std::optional<FileSlice> file;
};

/// An answer with a status and a body; `content_type` empty means none.
Reply make_reply(http::status status, std::string body = {}, std::string_view content_type = {});

/// A text/plain; charset=utf-8 answer.
Reply text_reply(http::status status, std::string body);

}  // namespace velmar

namespace velmar {
/// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") for Date and Last-Modified.
std::string http_date(std::time_t when);
}  // namespace velmar
