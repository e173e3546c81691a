#pragma once
// Which requests a browser made on behalf of another site, read from the
// Sec-Fetch-* headers that browsers add and pages cannot forge.
#include "http/reply.h"

#include <optional>

namespace velmar {

/// True when a browser marked the request cross-site and it is neither a
/// top-level navigation (a person opening a link) nor from an origin the
/// cross-origin policy allows. Requests without the marks pass.
bool is_refused_cross_site(const RequestHead& request);

/// The 403 for a request refused by that rule; nothing for one it lets pass.
std::optional<Reply> refused_cross_site_answer(const RequestHead& request);

}  // namespace velmar
