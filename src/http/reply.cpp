/*
 * Builds complete Beast responses for routes, formats HTTP dates with fixed English names, and
 * serializes only a response's status line and fields so that a file body can be sent after them.
 */
#include "http/reply.h"

#include <cstdio>
#include <ctime>

namespace velmar {

Reply make_reply(http::status status, std::string body, std::string_view content_type) {
  Reply reply;
  reply.head.result(status);
  reply.head.version(11);
  if (!content_type.empty()) reply.head.set(http::field::content_type, content_type);
  reply.head.body() = std::move(body);
  // Sets Content-Length from the body just stored, so the body must be assigned before this call.
  reply.head.prepare_payload();
  return reply;
}

Reply text_reply(http::status status, std::string body) {
  return make_reply(status, std::move(body), "text/plain; charset=utf-8");
}

std::string http_date(std::time_t when) {
  // Spelled out by hand: strftime's names follow the locale GTK sets up.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  // gmtime_r gives UTC, matching the GMT suffix. Its tm_wday (0..6) and tm_mon (0..11) index the
  // name tables directly.
  gmtime_r(&when, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

const std::string& current_http_date() {
  // Starts at -1 so that the first call on each thread always formats.
  thread_local std::time_t formatted_at = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  // The text is reformatted only when the second changes. The returned reference stays valid until
  // this thread calls again in a later second.
  if (now != formatted_at) {
    text = http_date(now);
    formatted_at = now;
  }
  return text;
}

std::string serialize_head(const Response& response) {
  http::response_serializer<http::string_body> serializer(response);
  // Split mode makes the serializer stop after the header, so is_header_done turns true before any
  // body bytes are produced.
  serializer.split(true);
  std::string out;
  boost::system::error_code ec;
  while (!serializer.is_header_done()) {
    serializer.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      for (const auto buffer : boost::beast::buffers_range_ref(buffers))
        out.append(static_cast<const char*>(buffer.data()), buffer.size());
      // Consuming what was copied moves the serializer on; without it, next would hand out the
      // same bytes again.
      serializer.consume(boost::beast::buffer_bytes(buffers));
    });
    // On an error, the bytes gathered so far are returned.
    if (ec) break;
  }
  return out;
}

}  // namespace velmar
