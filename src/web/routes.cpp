#include "web/routes.h"

#include <boost/url/decode_view.hpp>
#include <boost/url/pct_string_view.hpp>

namespace velmar {
namespace {

using boost::beast::http::verb;

bool is_kept_escape(std::string_view escape) {
  if (escape.size() != 3) return false;
  const char a = escape[1];
  const char b = static_cast<char>(escape[2] | 0x20);
  return (a == '2' && (b == '5' || b == 'f' || b == 'b'));
}

// Matches "/prefix" itself and every path below it, but not "/prefixfoo".
bool mount_matches(std::string_view path, std::string_view prefix, std::string_view& tail) {
  if (!path.starts_with(prefix)) return false;
  tail = path.substr(prefix.size());
  return tail.empty() || tail.front() == '/';
}

}  // namespace

std::string percent_decode(std::string_view text, bool keep_reserved) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto pct = text.find('%');
    out.append(text.substr(0, pct));
    if (pct == std::string_view::npos) break;
    const auto escape = text.substr(pct, 3);
    auto valid = boost::urls::make_pct_string_view(escape);
    if (!valid || escape.size() != 3) {
      out += '%';
      text.remove_prefix(pct + 1);
      continue;
    }
    if (keep_reserved && is_kept_escape(escape)) out.append(escape);
    else for (char c : valid->decode()) out += c;
    text.remove_prefix(pct + 3);
  }
  return out;
}

std::string routing_path(std::string_view target) {
  return percent_decode(target.substr(0, target.find('?')), /*keep_reserved=*/true);
}

RouteMatch match_route(verb method, std::string_view path) {
  std::string_view tail;
  if (path == "/ws" && method == verb::get) return {Route::ws, {}};
  if (mount_matches(path, "/preview", tail)) return {Route::preview, tail};
  if (mount_matches(path, "/static", tail)) return {Route::static_files, tail};
  if (method == verb::post) {
    if (path == "/download") return {Route::download, {}};
    if (path == "/open-dir") return {Route::open_dir, {}};
    if (path == "/lossless-cut") return {Route::lossless_cut, {}};
  }
  return {Route::not_found, {}};
}

}  // namespace velmar
