#include "web/fetch_metadata.h"

#include "web/cors.h"

#include <string_view>

namespace velmar {
namespace {

std::string_view field_value(const RequestHead& request, std::string_view name) {
  auto it = request.find(name);
  return it == request.end() ? std::string_view{} : std::string_view(it->value());
}

}  // namespace

bool is_refused_cross_site(const RequestHead& request) {
  // same-origin, same-site (the page's development server on another port)
  // and none (typed or bookmarked) pass, as do clients that send no marks.
  if (field_value(request, "Sec-Fetch-Site") != "cross-site") return false;
  if (field_value(request, "Sec-Fetch-Mode") == "navigate" && field_value(request, "Sec-Fetch-Dest") == "document")
    return false;
  auto origin = request.find(http::field::origin);
  return origin == request.end() || !is_allowed_origin(origin->value());
}

std::optional<Reply> refused_cross_site_answer(const RequestHead& request) {
  if (!is_refused_cross_site(request)) return std::nullopt;
  return text_reply(http::status::forbidden, "Requests from another site are refused.");
}

}  // namespace velmar
