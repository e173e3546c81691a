#pragma once
// What a route gives back to the connection: a complete response, or a
// response head whose body is streamed from a file.
#include "base/unique_fd.h"

#include <boost/beast/http.hpp>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <optional>
#include <utility>

namespace velmar {

namespace http = boost::beast::http;
using RequestHead = http::request_header<>;
using Response = http::response<http::string_body>;

/// A file kept for many answers: its bytes when it is small, else a
/// descriptor left open.
struct HeldFile {
  UniqueFd fd;
  std::string bytes;  ///< the whole file while `fd` is unset
};

/// A byte range of a file, sent as the body after the head: from `fd`,
/// opened for this one answer, or from `held`.
struct FileSlice {
  UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::shared_ptr<const HeldFile> held;

  /// The descriptor to read or send the range from.
  int descriptor() const { return held ? held->fd.get() : fd.get(); }
  /// The range's first byte when it is in memory; null when it must be read.
  const char* memory() const { return held && !held->fd ? held->bytes.data() + offset : nullptr; }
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

/// The Date value for an answer sent now; formatted once a second per thread.
const std::string& current_http_date();

/// The bytes of a response's status line and header fields, blank line included.
std::string serialize_head(const Response& response);

}  // namespace velmar
