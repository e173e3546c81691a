#pragma once
// Where the server listens, and which Host values name it.
#include <string_view>

namespace velmar {

inline constexpr std::string_view kServerAddress = "127.0.0.1";
inline constexpr unsigned short kServerPort = 49333;

/// True for a Host value that names this server: 127.0.0.1 or localhost (in
/// any case), with our port or none. Any other name may be one that a web
/// page had rebound to the loopback address to read what we serve.
bool names_this_server(std::string_view host);

}  // namespace velmar
