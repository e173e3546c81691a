#pragma once
// The route table: exact paths with method guards, and two mounts that take
// every method and every path below them.
#include <boost/beast/http/verb.hpp>

#include <string>
#include <string_view>

namespace velmar {

enum class Route { ws, preview, static_files, download, open_dir, lossless_cut, not_found };

struct RouteMatch {
  Route route = Route::not_found;
  std::string_view tail;  // for the mounts: the path after the mount prefix
};

/// Decodes %XX escapes; escapes that do not parse stay as they are. With
/// `keep_reserved`, %25, %2F and %2B stay encoded.
std::string percent_decode(std::string_view text, bool keep_reserved = false);

/// The path used for matching: query dropped, percent-escapes decoded except
/// %25, %2F and %2B, which a mount must still see encoded.
std::string routing_path(std::string_view target);

/// First entry whose path matches and whose guard admits the method.
RouteMatch match_route(boost::beast::http::verb method, std::string_view path);

}  // namespace velmar
