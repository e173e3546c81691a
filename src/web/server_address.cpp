#include "web/server_address.h"

#include <boost/algorithm/string/predicate.hpp>

#include <string>

namespace velmar {

bool names_this_server(std::string_view host) {
  static const std::string with_port = ":" + std::to_string(kServerPort);
  // Only our own port is removed, so "localhost:8080" is refused.
  if (host.ends_with(with_port)) host.remove_suffix(with_port.size());
  return host == kServerAddress || boost::algorithm::iequals(host, "localhost");
}

}  // namespace velmar
