#pragma once
// Header field syntax shared by the server's rules (RFC 9110 section 5.6):
// tokens for methods, media types and parameters, and optional white space.
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <string_view>

namespace velmar {

/// A tchar: a letter, a digit or one of !#$%&'*+-.^_`|~.
constexpr bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

/// A non-empty run of tchars.
constexpr bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

/// True when every byte is visible ASCII, a space or a tab, as header text must be.
constexpr bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
  });
}

/// The longest run of tchars at the start of `text`, taken off it.
inline std::string_view take_token(std::string_view& text) {
  const auto end = std::find_if_not(text.begin(), text.end(), is_token_char);
  const std::string_view token(text.begin(), end);
  text.remove_prefix(token.size());
  return token;
}

/// `text` without the spaces and tabs around it.
inline std::string_view trim_ows(std::string_view text) {
  return boost::algorithm::trim_copy_if(text, boost::algorithm::is_any_of(" \t"));
}

}  // namespace velmar
