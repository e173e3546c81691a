/*
 * Turns bytes, numbers and OS errors into the text forms the program prints. debug_quote walks its
 * input with decode_utf8, escaping controls and unprintable code points and hex-dumping invalid
 * bytes. append_json_string copies unescaped runs in bulk. format_shortest_double rewrites the
 * scientific form from to_chars into fixed or exponent layout. The error helpers combine strerror,
 * an errno kind name and debug_quote into one diagnostic.
 */
#include "base/text_forms.h"

#include "base/utf8.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <cmath>

namespace velmar {
namespace {

// Characters a terminal would not show as themselves: controls, format
// characters, separators other than the space, private use and non-characters.
bool is_unprintable(char32_t c) {
  // C0 controls, DEL and the C1 block are caught before the table is scanned.
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  struct Range { char32_t lo, hi; };
  static constexpr std::array<Range, 28> ranges{{
      {0x00a0, 0x00a0}, {0x00ad, 0x00ad}, {0x0600, 0x0605}, {0x061c, 0x061c},
      {0x06dd, 0x06dd}, {0x070f, 0x070f}, {0x1680, 0x1680}, {0x180e, 0x180e},
      {0x2000, 0x200f}, {0x2028, 0x202f}, {0x205f, 0x2064}, {0x2066, 0x206f},
      {0x3000, 0x3000}, {0xd800, 0xdfff}, {0xe000, 0xf8ff}, {0xfdd0, 0xfdef},
      {0xfeff, 0xfeff}, {0xfff0, 0xfffb}, {0xfffe, 0xffff}, {0x110bd, 0x110bd},
      {0x1d173, 0x1d17a}, {0xe0000, 0xe0fff}, {0xf0000, 0x10ffff}, {0x1fffe, 0x1ffff},
      {0x2fffe, 0x2ffff}, {0x3fffe, 0x3ffff}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3},
  }};
  // A linear scan over every range; each range is tested on its own, so their order does not
  // matter.
  for (const auto& r : ranges)
    if (c >= r.lo && c <= r.hi) return true;
  return false;
}

void append_hex(std::string& out, unsigned value, const char* format) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string debug_quote(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  while (!bytes.empty()) {
    const Utf8Step step = decode_utf8(bytes);
    // An invalid step covers the maximal bad prefix, and each of its bytes becomes \xHH; for
    // example, a lone 0xC3 followed by 'a' gives "\xC3", and 'a' is handled on the next pass.
    if (!step.valid) {
      for (std::size_t i = 0; i < step.length; ++i)
        append_hex(out, static_cast<unsigned char>(bytes[i]), "\\x%02X");
      bytes.remove_prefix(step.length);
      continue;
    }
    const char32_t c = step.code_point;
    const std::size_t n = step.length;
    switch (c) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        // Printable characters are copied as their original bytes, not re-encoded.
        if (is_unprintable(c)) append_hex(out, c, "\\u{%x}");
        else out.append(bytes.substr(0, n));
    }
    bytes.remove_prefix(n);
  }
  out += '"';
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Runs that need no escape go in whole: titles and URLs rarely need any.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes 0x80 and up pass through unchanged, so multibyte UTF-8 is never escaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the clean run before the escape; `run` then points just past the escaped byte.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string format_shortest_double(double value) {
  // signbit is needed because -0.0 compares equal to 0.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // With a format and no precision, to_chars gives the shortest round-trip digits, for example
  // "1.024e-05" for 0.00001024.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, res.ptr - buf);
  const bool negative = sci.front() == '-';
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0)))
    if (ch != '.') digits += ch;
  // atoi accepts the signed, zero-padded exponent, such as "-05" or "+16".
  const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  // For 0.00001024: digits "1024", n=4, exp10=-5, e=-4, k=-8.
  const int e = exp10 + 1;  // 10^(e-1) <= |x| < 10^e
  const int k = e - n;

  std::string out = negative ? "-" : "";
  // Integers below 10^16 print whole with ".0": 1000 has digits "1", e=4 and k=3, which gives
  // "1000.0".
  if (k >= 0 && e <= 16) {
    out += digits;
    out.append(k, '0');
    out += ".0";
  } else if (e > 0 && e <= 16) {
    out += digits.substr(0, e);
    out += '.';
    out += digits.substr(e);
  } else if (e > -5 && e <= 0) {
    out += "0.";
    out.append(-e, '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(e - 1);
  }
  return out;
}

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// EPERM and EACCES share one kind; any code not listed maps to Uncategorized.
std::string_view os_error_kind(int code) {
  switch (code) {
    case EPERM: case EACCES: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case EINTR: return "Interrupted";
    case EAGAIN: return "WouldBlock";
    case ENOMEM: return "OutOfMemory";
    case EEXIST: return "AlreadyExists";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case EINVAL: return "InvalidInput";
    case ENOSPC: return "StorageFull";
    case EPIPE: return "BrokenPipe";
    case ENAMETOOLONG: return "InvalidFilename";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ECONNRESET: return "ConnectionReset";
    case ETIMEDOUT: return "TimedOut";
    case ECONNREFUSED: return "ConnectionRefused";
    case EHOSTUNREACH: return "HostUnreachable";
    default: return "Uncategorized";
  }
}

std::string os_error_diagnostic(int code) {
  return "Os { code: " + std::to_string(code) + ", kind: " + std::string(os_error_kind(code)) +
         ", message: " + debug_quote(std::strerror(code)) + " }";
}

// Codes of any other category keep only their message text.
std::string error_diagnostic(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_diagnostic(ec.value());
  return "Custom { kind: Other, error: " + debug_quote(ec.message()) + " }";
}

}  // namespace velmar
