/*
 * Decides whether a parsed request head has framing the server refuses, and returns the status to
 * answer with or nothing. All Transfer-Encoding field lines are merged into one comma-separated
 * list of codings, and an HTTP/1.1 request must then carry exactly one Host field.
 */
#include "http/framing.h"

#include "http/field_syntax.h"

#include <boost/algorithm/string/predicate.hpp>

#include <ranges>
#include <string>
#include <vector>

namespace velmar {

std::optional<http::status> framing_error(const RequestHead& request) {
  const auto [first, last] = request.equal_range(http::field::transfer_encoding);
  if (first != last) {
    // Several field lines read as one list.
    std::vector<std::string_view> codings;
    for (auto it = first; it != last; ++it)
      for (auto piece : std::views::split(std::string_view(it->value()), ','))
        if (auto coding = trim_ows(std::string_view(piece.begin(), piece.end())); !coding.empty())
          codings.push_back(coding);
    // For example, "gzip, chunked" ends in chunked but has two codings, so 501. "chunked, gzip"
    // ends in gzip, so 400. A value of only commas and spaces leaves the list empty, so 400.
    if (codings.empty() || !boost::algorithm::iequals(codings.back(), "chunked")) return http::status::bad_request;
    if (codings.size() > 1) return http::status::not_implemented;
  }
  // Version 11 is HTTP/1.1; an HTTP/1.0 request (10) skips the Host check.
  if (request.version() >= 11 && request.count(http::field::host) != 1) return http::status::bad_request;
  return std::nullopt;
}

}  // namespace velmar
