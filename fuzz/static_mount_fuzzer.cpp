// The static mounts' request rules: the path check never yields a path that
// leaves the mount or names a hidden segment; a Range answer always lies
// inside the file and is the first satisfiable range; a part is sent only
// while If-Range names the file; dates read back as written; the
// conditional headers follow the precedence of RFC 9110 section 13.2.2.
#include "web/static_mount.h"

#include "check.h"
#include "http/reply.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmar::fuzz::shown;

// Accepts only shortest-form UTF-8. Lead bytes C0, C1 and F5 to FF are rejected outright,
// surrogates and code points above 10FFFF are rejected after decoding, and a lone continuation
// byte fails as a bad lead byte.
bool is_valid_utf8(std::string_view s) {
  // Written out here rather than borrowed from the code under test.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xc2 && c <= 0xdf) { n = 1; cp = c & 0x1f; }
    else if (c >= 0xe0 && c <= 0xef) { n = 2; cp = c & 0x0f; }
    else if (c >= 0xf0 && c <= 0xf4) { n = 3; cp = c & 0x07; }
    else return false;
    // This fails when fewer than n bytes follow the lead byte. For example, with size 2, i 0 and n
    // 2, the test 2 >= 2 rejects a three-byte lead that has only one byte after it.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // Two-byte overlongs are already excluded by the C2 lower bound. For example, E0 80 80 decodes
    // to 0 and fails the 0x800 bound, and F4 90 80 80 decodes past 10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

// Whatever check_mount_path returns must hold its rules. An error must come with an empty relative
// path. On success, the path is valid UTF-8, and every '/'-separated segment is non-empty, does
// not start with '.' or '*', and does not end with ':', '<' or '>'. An empty result is accepted as
// is.
void check_mount_path(std::string_view tail) {
  const velmar::MountPath path = velmar::check_mount_path(tail);
  if (!path.error.empty()) {
    FUZZ_CHECK(path.relative.empty(), shown(tail));
    return;
  }
  const std::string& rel = path.relative;
  FUZZ_CHECK(is_valid_utf8(rel), shown(tail) + " -> " + shown(rel));
  if (rel.empty()) return;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    // For the last segment slash is npos, so slash - start wraps to a huge count and substr clamps
    // it to the end of the string.
    const std::string_view segment = std::string_view(rel).substr(start, slash - start);
    // This also rules out a leading, trailing or doubled slash.
    FUZZ_CHECK(!segment.empty(), "empty segment: " + shown(tail) + " -> " + shown(rel));
    FUZZ_CHECK(segment.front() != '.' && segment.front() != '*', shown(tail) + " -> " + shown(rel));
    FUZZ_CHECK(segment.back() != ':' && segment.back() != '<' && segment.back() != '>',
               shown(tail) + " -> " + shown(rel));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

// Folds only A to Z, so the "bytes=" prefix is matched case-insensitively without locale effects.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Strips only spaces and tabs, the optional white space of HTTP lists.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// When parse_range accepts a value, it must start with "bytes=" in any case, and the range must be
// non-empty and inside the file.
void check_range(std::string_view value, std::uint64_t size) {
  const auto range = velmar::parse_range(value, size);
  if (!range) return;
  const std::string detail = shown(value) + " size " + std::to_string(size);
  FUZZ_CHECK(value.size() >= 6 && ascii_lower(value.substr(0, 6)) == "bytes=", detail);
  // The bound is written as length <= size - offset so that offset + length cannot overflow for
  // sizes near 2^64. For example, with size 10 and offset 8, a length of 2 passes and a length of
  // 3 fails.
  FUZZ_CHECK(range->length >= 1 && range->offset < size && range->length <= size - range->offset, detail);

  // A readable list answers with its first satisfiable range.
  std::string_view rest = value.substr(6);
  for (;;) {
    const std::size_t comma = rest.find(',');
    // With comma at npos, substr takes the rest of the list. Pieces that are empty after trimming,
    // as in "bytes=, 0-4", are skipped.
    const std::string_view piece = trim(rest.substr(0, comma));
    if (!piece.empty()) {
      // Each piece gets its own "bytes=" prefix so that parse_range judges it as a single range
      // against the same size. For example, "bytes=50-60, 0-4" with size 10 skips "50-60" and must
      // match the result for "0-4".
      if (const auto alone = velmar::parse_range("bytes=" + std::string(piece), size)) {
        FUZZ_CHECK(*alone == *range, detail);
        return;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Reaching this point means the whole list was accepted although none of its pieces is accepted
  // alone.
  FUZZ_CHECK(false, "no piece is satisfiable alone: " + detail);
}

void check_date(std::string_view text) {
  // A date must round-trip. Comparing the optionals means a rewritten date that no longer parses
  // also fails the check.
  const auto when = velmar::parse_http_date(text);
  if (!when) return;
  const std::string written = velmar::http_date(*when);
  FUZZ_CHECK(velmar::parse_http_date(written) == when, shown(text) + " -> " + written);
}

// Header text as Beast's parser hands it over: no controls but HTAB, no
// white space around it.
std::string field_value(FuzzedDataProvider& in, std::size_t max) {
  // The byte test keeps HTAB, 0x20 to 0x7E and every byte from 0x80 upward. It then trims the
  // ends, so the result may be empty.
  std::string raw = in.ConsumeRandomLengthString(max);
  std::string out;
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\t' || (b >= 0x20 && b != 0x7f)) out += c;
  }
  return std::string(trim(out));
}

// Range with If-Range: a part only for a byte range of this very version,
// and then the same part Range alone would get.
void check_if_range(FuzzedDataProvider& in) {
  // Only the first argument comes from the input, so the tag varies with one byte.
  const std::string etag = velmar::entity_tag(in.ConsumeIntegral<std::uint8_t>(), 100, 7, 0);
  // The upper bound lies past the signed 32-bit time range.
  const auto modified = static_cast<std::time_t>(in.ConsumeIntegralInRange<std::int64_t>(0, 4'000'000'000));
  const std::uint64_t size = in.ConsumeIntegralInRange<std::uint64_t>(0, 300);
  // Half the time the prefix is forced so that more values get past the unit check. Otherwise the
  // unit itself is fuzzed too.
  const std::string range = in.ConsumeBool() ? "bytes=" + field_value(in, 24) : field_value(in, 32);
  std::string if_range;
  // The four choices are the file's strong tag, the file's modification date written by http_date,
  // the weak form of that tag, or free text.
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: if_range = etag; break;
    case 1: if_range = velmar::http_date(modified); break;
    case 2: if_range = "W/" + etag; break;
    default: if_range = field_value(in, 40); break;
  }
  const bool names_file = velmar::if_range_matches(if_range, etag, modified);
  // Strong comparison: the exact tag always matches and its W/ form never does, whatever the
  // fuzzed If-Range was.
  FUZZ_CHECK(velmar::if_range_matches(etag, etag, modified), shown(etag));
  FUZZ_CHECK(!velmar::if_range_matches("W/" + etag, etag, modified), shown(etag));

  velmar::RequestHead head;
  head.insert(velmar::http::field::range, range);
  // The same head is asked twice, first with Range alone and then with If-Range added, so the two
  // answers differ only by that header.
  const velmar::RangeRequest alone = velmar::requested_range(head, size, etag, modified);
  head.insert(velmar::http::field::if_range, if_range);
  const velmar::RangeRequest got = velmar::requested_range(head, size, etag, modified);
  const std::string detail = shown(range) + " if-range " + shown(if_range) + " size " + std::to_string(size);
  using Kind = velmar::RangeRequest::Kind;
  if (got.kind == Kind::part) {
    FUZZ_CHECK(names_file, detail);
    FUZZ_CHECK(got.range.length >= 1 && got.range.offset < size && got.range.length <= size - got.range.offset, detail);
  }
  // Unless the pair is unreadable, If-Range must either leave the Range-only answer unchanged
  // (when it names the file) or fall back to a default RangeRequest.
  if (got.kind != Kind::unreadable) FUZZ_CHECK(got == (names_file ? alone : velmar::RangeRequest{}), detail);
}

using velmar::Precondition;

void check_preconditions(FuzzedDataProvider& in) {
  // Taking the first argument modulo 4 gives it four values; the other three take any byte.
  const std::string etag = velmar::entity_tag(in.ConsumeIntegral<std::uint32_t>() % 4, in.ConsumeIntegral<std::uint8_t>(),
                                               in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>());
  const auto modified = static_cast<std::time_t>(in.ConsumeIntegralInRange<std::int64_t>(0, 4'000'000'000));
  velmar::RequestHead head;
  head.method(velmar::http::verb::get);
  constexpr velmar::http::field kFields[] = {velmar::http::field::if_match, velmar::http::field::if_none_match,
                                             velmar::http::field::if_modified_since,
                                             velmar::http::field::if_unmodified_since};
  // Up to six fields, with names drawn with repeats, so the same condition can appear several
  // times.
  const int count = in.ConsumeIntegralInRange(0, 6);
  for (int k = 0; k < count; ++k) {
    const auto name = kFields[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
    // Our own tag, spliced in, lets the lists match now and then.
    std::string value = in.ConsumeBool() ? etag : field_value(in, 64);
    // Appending ", " and more text makes a list, so the file's tag can be followed by junk.
    if (in.ConsumeBool()) value += ", " + field_value(in, 32);
    head.insert(name, value);
  }

  for (const auto field : kFields) {
    // Each occurrence of a field is checked on its own.
    for (auto [it, end] = head.equal_range(field); it != end; ++it) {
      const std::string_view list(it->value().data(), it->value().size());
      if (field == velmar::http::field::if_match || field == velmar::http::field::if_none_match) {
        // A strong match is also a weak one.
        if (velmar::etag_list_matches(list, etag, false)) FUZZ_CHECK(velmar::etag_list_matches(list, etag, true), shown(list));
      } else {
        // Date fields get the round-trip check, and check_date returns early on text that does not
        // parse.
        check_date(list);
      }
    }
  }

  const Precondition outcome = velmar::evaluate_preconditions(head, etag, modified);
  const bool any = head.count(velmar::http::field::if_match) + head.count(velmar::http::field::if_none_match) +
                       head.count(velmar::http::field::if_modified_since) +
                       head.count(velmar::http::field::if_unmodified_since) > 0;
  // With none of the four conditions present, the result must be pass.
  if (!any) FUZZ_CHECK(outcome == Precondition::pass, "no conditions, yet not pass");

  // If-Match overrides If-Unmodified-Since and If-None-Match overrides
  // If-Modified-Since: the overridden one may go without changing anything.
  const std::pair<velmar::http::field, velmar::http::field> overrides[] = {
      {velmar::http::field::if_match, velmar::http::field::if_unmodified_since},
      {velmar::http::field::if_none_match, velmar::http::field::if_modified_since}};
  for (const auto& [strong, weak] : overrides) {
    if (head.count(strong) == 0 || head.count(weak) == 0) continue;
    // This is a copy, so head stays whole for the If-Match check below.
    velmar::RequestHead without = head;
    without.erase(weak);
    FUZZ_CHECK(velmar::evaluate_preconditions(without, etag, modified) == outcome, "an overridden header counted");
  }

  // A failed If-Match (412) is never turned into a 304.
  if (head.count(velmar::http::field::if_match) > 0) {
    velmar::RequestHead only_match;
    // The method is the same as the full head's, so the two evaluations differ only in the other
    // condition headers.
    only_match.method(velmar::http::verb::get);
    for (auto [it, end] = head.equal_range(velmar::http::field::if_match); it != end; ++it)
      only_match.insert(velmar::http::field::if_match, it->value());
    if (velmar::evaluate_preconditions(only_match, etag, modified) == Precondition::failed)
      FUZZ_CHECK(outcome == Precondition::failed, "If-Match failed alone but not with the other headers");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is consumed in a fixed order, and each check draws what it needs. When the data runs
  // out, FuzzedDataProvider yields empty strings and minimum values, so every check still runs.
  FuzzedDataProvider in(data, size);
  check_mount_path(in.ConsumeRandomLengthString(512));
  const std::string range = in.ConsumeRandomLengthString(128);
  // Half the sizes are small so that ranges often land inside the file. The other half span all 64
  // bits, to reach the overflow edges.
  const std::uint64_t file_size = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint64_t>(0, 2000)
                                                   : in.ConsumeIntegral<std::uint64_t>();
  check_range(range, file_size);
  check_date(in.ConsumeRandomLengthString(64));
  check_preconditions(in);
  check_if_range(in);
  return 0;
}
