#pragma once
// What the parser leaves to the server about a request's framing (RFC 9112
// sections 3.2 and 6): where its body ends, and whether it names a host.
#include "http/reply.h"

#include <optional>

namespace velmar {

/// The status to answer (and then close) for a request whose framing cannot
/// be trusted, or nothing. The parser has already refused Content-Length
/// together with Transfer-Encoding and conflicting Content-Length values.
/// Left here: a Transfer-Encoding whose last coding is not chunked (400: the
/// body's end is unknown), codings besides chunked (501: not supported), and
/// an HTTP/1.1 request without exactly one Host (400).
std::optional<http::status> framing_error(const RequestHead& request);

}  // namespace velmar
