/*
 * Builds POST heads from a table and checks the status framing_error gives for each, or none when
 * the framing is acceptable. Transfer-Encoding is read as one comma list, even across repeated
 * fields, with case and surrounding spaces ignored. The list must end in chunked: ending in
 * another coding gives 400, and chunked after another coding gives 501. HTTP/1.1 needs exactly one
 * Host, while HTTP/1.0 may leave it out.
 */
#include "http/framing.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmar {
namespace {

struct FramingCase {
  const char* name;
  unsigned version;
  std::vector<std::pair<http::field, std::string>> fields;
  // Empty when the head is framed correctly; otherwise the refusal status.
  std::optional<http::status> expected;
};

TEST(Framing, TransferCodingsAndHost) {
  using F = http::field;
  const FramingCase cases[] = {
      {"plain", 11, {{F::host, "127.0.0.1:49333"}}, std::nullopt},
      {"chunked", 11, {{F::host, "h"}, {F::transfer_encoding, "chunked"}}, std::nullopt},
      {"chunked_any_case", 11, {{F::host, "h"}, {F::transfer_encoding, " Chunked "}}, std::nullopt},
      {"not_ending_in_chunked", 11, {{F::host, "h"}, {F::transfer_encoding, "gzip"}}, http::status::bad_request},
      {"chunked_then_gzip", 11, {{F::host, "h"}, {F::transfer_encoding, "chunked, gzip"}}, http::status::bad_request},
      {"identity", 11, {{F::host, "h"}, {F::transfer_encoding, "identity"}}, http::status::bad_request},
      {"empty_coding_list", 11, {{F::host, "h"}, {F::transfer_encoding, " , "}}, http::status::bad_request},
      {"gzip_then_chunked", 11, {{F::host, "h"}, {F::transfer_encoding, "gzip, chunked"}},
       http::status::not_implemented},
      {"list_over_two_lines", 11, {{F::host, "h"}, {F::transfer_encoding, "gzip"}, {F::transfer_encoding, "chunked"}},
       http::status::not_implemented},
      {"no_host", 11, {}, http::status::bad_request},
      {"two_hosts", 11, {{F::host, "a"}, {F::host, "a"}}, http::status::bad_request},
      {"http10_without_host", 10, {}, std::nullopt},
      {"http10_gzip_body", 10, {{F::transfer_encoding, "gzip"}}, http::status::bad_request},
  };
  for (const auto& c : cases) {
    RequestHead request;
    request.version(c.version);
    request.method(http::verb::post);
    // insert adds a field even when one of that name exists, so two_hosts and list_over_two_lines
    // really carry two lines.
    for (const auto& [name, value] : c.fields) request.insert(name, value);
    EXPECT_EQ(framing_error(request), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velmar
