/*
 * Builds complete HTTP/1.1 replies with a body and its Content-Length, and formats a time as an
 * HTTP date in GMT.
 */
#include "main/http_reply.h"

#include <ctime>

namespace velmar {

Reply make_reply(http::status status, std::string body, std::string_view content_type) {
  Reply reply;
  reply.head.result(status);
  reply.head.version(11);
  if (!content_type.empty()) reply.head.set(http::field::content_type, content_type);
  reply.head.body() = std::move(body);
  // prepare_payload sets Content-Length from the body just stored, so it has to come after the
  // body is set.
  reply.head.prepare_payload();
  return reply;
}

Reply text_reply(http::status status, std::string body) {
  return make_reply(status, std::move(body), "text/plain; charset=utf-8");
}

std::string http_date(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

}  // namespace velmar
