#include "web/static_mount.h"

#include "base/utf8.h"
#include "http/field_syntax.h"

#include "http/request_log.h"
#include "web/cors.h"
#include "web/routes.h"
#include "base/text_forms.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/url/pct_string_view.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <ranges>
#include <span>
#include <sys/stat.h>
#include <vector>

namespace velmar {
namespace {

constexpr std::string_view kMethodText = "Request did not meet this resource's requirements.";
constexpr std::string_view kNotUtf8Text = "The path is not a valid UTF-8 string after percent-decoding";
constexpr std::string_view kEncodedSlashText = "The segment contained the wrapped invalid character";
constexpr std::string_view kBadStartText = "The segment started with the wrapped invalid character";
constexpr std::string_view kBadEndText = "The segment ended with the wrapped invalid character";
constexpr std::string_view kDirectoryText = "Unable to render directory without index file";

// The comma-separated pieces of a list header, as views into it.
auto list_pieces(std::string_view list) {
  return std::views::split(list, ',') |
         std::views::transform([](auto piece) { return trim_ows(std::string_view(piece.begin(), piece.end())); });
}

std::optional<std::uint64_t> parse_digits(std::string_view s) {
  std::uint64_t value = 0;
  if (s.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

// Lower-case extensions. Text types that browsers would otherwise sniff
// carry the charset; the rest keep their bare type.
constexpr std::array kContentTypes{
    ContentType{"html", "text/html; charset=utf-8"},
    ContentType{"htm", "text/html; charset=utf-8"},
    ContentType{"css", "text/css; charset=utf-8"},
    ContentType{"js", "application/javascript; charset=utf-8"},
    ContentType{"mjs", "application/javascript; charset=utf-8"},
    ContentType{"json", "application/json"},
    ContentType{"webmanifest", "application/manifest+json"},
    ContentType{"txt", "text/plain; charset=utf-8"},
    ContentType{"csv", "text/csv; charset=utf-8"},
    ContentType{"tsv", "text/tab-separated-values; charset=utf-8"},
    ContentType{"md", "text/markdown"},
    ContentType{"xml", "text/xml"},
    ContentType{"vtt", "text/vtt"},
    ContentType{"srt", "application/x-subrip"},
    ContentType{"svg", "image/svg+xml"},
    ContentType{"png", "image/png"},
    ContentType{"jpg", "image/jpeg"},
    ContentType{"jpeg", "image/jpeg"},
    ContentType{"gif", "image/gif"},
    ContentType{"webp", "image/webp"},
    ContentType{"ico", "image/x-icon"},
    ContentType{"avif", "image/avif"},
    ContentType{"bmp", "image/bmp"},
    ContentType{"mp4", "video/mp4"},
    ContentType{"webm", "video/webm"},
    ContentType{"mkv", "video/x-matroska"},
    ContentType{"mov", "video/quicktime"},
    ContentType{"m4v", "video/x-m4v"},
    ContentType{"ogv", "video/ogg"},
    ContentType{"avi", "video/x-msvideo"},
    ContentType{"flv", "video/x-flv"},
    ContentType{"3gp", "video/3gpp"},
    ContentType{"m4a", "audio/m4a"},
    ContentType{"mp3", "audio/mpeg"},
    ContentType{"ogg", "audio/ogg"},
    ContentType{"oga", "audio/ogg"},
    ContentType{"opus", "audio/ogg"},
    ContentType{"weba", "audio/webm"},
    ContentType{"flac", "audio/flac"},
    ContentType{"wav", "audio/wav"},
    ContentType{"aac", "audio/aac"},
    ContentType{"mka", "audio/x-matroska"},
    ContentType{"wasm", "application/wasm"},
    ContentType{"woff2", "font/woff2"},
    ContentType{"woff", "application/font-woff"},
    ContentType{"ttf", "font/ttf"},
    ContentType{"otf", "font/otf"},
    ContentType{"pdf", "application/pdf"},
    ContentType{"zip", "application/zip"},
    ContentType{"gz", "application/gzip"},
};

// One element of an entity-tag list: W/"x" or "x".
struct EntityTag {
  bool weak = false;
  std::string_view opaque;  // with its quotes
};

std::optional<EntityTag> parse_entity_tag(std::string_view s) {
  EntityTag tag;
  if (s.starts_with("W/")) {
    tag.weak = true;
    s.remove_prefix(2);
  }
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  for (unsigned char c : s.substr(1, s.size() - 2))
    if (c != 0x21 && (c < 0x23 || c == 0x7F)) return std::nullopt;
  tag.opaque = s;
  return tag;
}

// A list header may arrive on several lines; they read as one list.
std::optional<std::string> joined_field(const RequestHead& request, http::field name) {
  auto [first, last] = request.equal_range(name);
  if (first == last) return std::nullopt;
  std::string out;
  for (auto it = first; it != last; ++it) {
    if (it != first) out += ", ";
    out.append(it->value());
  }
  return out;
}

std::optional<std::time_t> date_field(const RequestHead& request, http::field name) {
  auto it = request.find(name);
  if (it == request.end()) return std::nullopt;
  return parse_http_date(it->value());
}

// Cursor helpers for the three HTTP date forms.
bool take(std::string_view& s, std::string_view literal) {
  if (!s.starts_with(literal)) return false;
  s.remove_prefix(literal.size());
  return true;
}

bool take_number(std::string_view& s, std::size_t width, int& out) {
  if (s.size() < width) return false;
  auto value = parse_digits(s.substr(0, width));
  if (!value) return false;
  out = static_cast<int>(*value);
  s.remove_prefix(width);
  return true;
}

bool take_name(std::string_view& s, std::span<const std::string_view> names, int& out) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (take(s, names[i])) {
      out = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                     "Friday", "Saturday", "Sunday"};

bool take_time(std::string_view& s, std::tm& tm) {
  return take_number(s, 2, tm.tm_hour) && take(s, ":") && take_number(s, 2, tm.tm_min) && take(s, ":") &&
         take_number(s, 2, tm.tm_sec);
}

// Opens `relative` ("" for the folder itself) below the folder `folder_fd`;
// the kernel refuses (EXDEV) any step that would leave it, an absolute
// symbolic link included.
int open_beneath(int folder_fd, const std::string& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, folder_fd, relative.empty() ? "." : relative.c_str(), &how,
                                    sizeof how));
}

Reply os_error_reply(int code) {
  const auto status = code == ENOENT                  ? http::status::not_found
                      : code == EACCES || code == EPERM ? http::status::forbidden
                                                        : http::status::internal_server_error;
  return text_reply(status, os_error_text(code));
}

// A file answer without a body: 412, 416 or the 400 for an unreadable Range.
Reply without_body(Reply reply, http::status status) {
  reply.head.result(status);
  reply.head.content_length(0);
  return reply;
}

FileFacts file_facts(std::string_view name, const struct stat& st, bool content_disposition) {
  FileFacts facts;
  facts.content_type = content_type_for(name);
  if (content_disposition) facts.disposition = content_disposition_value(facts.content_type, name);
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.modified = st.st_mtim.tv_sec;
  facts.etag = entity_tag(st.st_ino, facts.size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  facts.last_modified = http_date(st.st_mtim.tv_sec);
  return facts;
}

// `body` holds the whole file; the answer takes the part the request asks for.
Reply file_answer(const RequestHead& request, const FileFacts& facts, FileSlice body) {
  Reply reply;
  auto& head = reply.head;
  head.version(11);
  head.result(http::status::ok);
  head.set(http::field::content_type, facts.content_type);
  if (!facts.disposition.empty()) head.set(http::field::content_disposition, facts.disposition);
  const std::string& etag = facts.etag;
  head.set(http::field::etag, etag);
  head.set(http::field::last_modified, facts.last_modified);
  head.set(http::field::accept_ranges, "bytes");

  const std::uint64_t size = facts.size;
  const RangeRequest wanted = requested_range(request, size, etag, facts.modified);
  switch (wanted.kind) {
    case RangeRequest::Kind::unreadable:
      return without_body(std::move(reply), http::status::bad_request);
    case RangeRequest::Kind::unsatisfiable:
      head.set(http::field::content_range, "bytes */" + std::to_string(size));
      return without_body(std::move(reply), http::status::range_not_satisfiable);
    case RangeRequest::Kind::whole:
    case RangeRequest::Kind::part:
      break;
  }
  const bool partial = wanted.kind == RangeRequest::Kind::part;
  const ByteRange range = partial ? wanted.range : ByteRange{0, size};

  switch (evaluate_preconditions(request, etag, facts.modified)) {
    case Precondition::failed:
      return without_body(std::move(reply), http::status::precondition_failed);
    case Precondition::not_modified:
      // No Content-Length: on a 304 it would have to be the full file's.
      head.result(http::status::not_modified);
      return reply;
    case Precondition::pass:
      break;
  }

  if (partial) {
    head.result(http::status::partial_content);
    head.set(http::field::content_range, "bytes " + std::to_string(range.offset) + "-" +
                                             std::to_string(range.offset + range.length - 1) + "/" +
                                             std::to_string(size));
  }
  head.content_length(range.length);
  if (range.length > 0) {
    body.offset = range.offset;
    body.length = range.length;
    reply.file = std::move(body);
  }
  return reply;
}

}  // namespace

MountPath check_mount_path(std::string_view tail) {
  const std::string decoded = percent_decode(tail);
  if (!is_valid_utf8(decoded)) return {{}, kNotUtf8Text};
  // Only an encoded "/" can add slashes when decoding.
  if (std::count(decoded.begin(), decoded.end(), '/') != std::count(tail.begin(), tail.end(), '/'))
    return {{}, kEncodedSlashText};

  std::vector<std::string_view> kept;
  for (auto piece : std::views::split(std::string_view(decoded), '/')) {
    const std::string_view segment(piece.begin(), piece.end());
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (segment.starts_with('.') || segment.starts_with('*')) {
      return {{}, kBadStartText};
    } else if (segment.ends_with(':') || segment.ends_with('>') || segment.ends_with('<')) {
      return {{}, kBadEndText};
    } else if (!segment.empty()) {
      kept.push_back(segment);
    }
  }

  MountPath out;
  for (auto segment : kept) {
    if (!out.relative.empty()) out.relative += '/';
    out.relative.append(segment);
  }
  return out;
}

std::string_view content_type_for(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view extension = file_name.substr(dot + 1);
  for (const auto& entry : kContentTypes)
    if (boost::algorithm::iequals(entry.extension, extension)) return entry.type;
  return "application/octet-stream";
}

std::string content_disposition_value(std::string_view content_type, std::string_view file_name) {
  const auto essence = content_type.substr(0, content_type.find(';'));
  const auto top = essence.substr(0, essence.find('/'));
  const bool shown = top == "image" || top == "text" || top == "audio" || top == "video" ||
                     essence == "application/javascript" || essence == "application/json" ||
                     essence == "application/wasm";

  std::string value = shown ? "inline" : "attachment";
  value += "; filename=\"";
  bool plain = true;  // the quoted form carries the name exactly
  for (char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      plain = false;
    } else if (byte < 0x20 || byte == 0x7F) {
      // Control bytes (a name may hold a line break) cannot stand in a header.
      plain = false;
      c = '_';
    } else if (c == '"' || c == '\\') {
      value += '\\';
    }
    value += c;
  }
  value += '"';
  if (plain) return value;

  static constexpr std::string_view kKept = "!#$&+.^_`|~";
  static constexpr char kHex[] = "0123456789ABCDEF";
  value += "; filename*=UTF-8''";
  for (char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    if (alnum || (byte < 0x80 && kKept.find(c) != std::string_view::npos)) {
      value += c;
    } else {
      value += '%';
      value += kHex[byte >> 4];
      value += kHex[byte & 0xF];
    }
  }
  return value;
}

std::string entity_tag(std::uint64_t inode, std::uint64_t size, std::int64_t mtime_sec, long mtime_nsec) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "\"%llx:%llx:%llx:%lx\"", static_cast<unsigned long long>(inode),
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(mtime_sec),
                static_cast<unsigned long>(mtime_nsec));
  return buf;
}

std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t size) {
  if (!boost::algorithm::istarts_with(value, "bytes=")) return std::nullopt;
  value.remove_prefix(6);
  std::optional<ByteRange> first;
  for (const std::string_view piece : list_pieces(value)) {
    if (piece.empty()) continue;
    const auto dash = piece.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto start_text = trim_ows(piece.substr(0, dash));
    const auto end_text = trim_ows(piece.substr(dash + 1));
    std::optional<ByteRange> candidate;
    if (start_text.empty()) {
      // "-n": the last n bytes.
      const auto n = parse_digits(end_text);
      if (!n) return std::nullopt;
      const auto length = std::min(*n, size);
      if (length > 0) candidate = ByteRange{size - length, length};
    } else {
      const auto start = parse_digits(start_text);
      if (!start) return std::nullopt;
      std::uint64_t end = size == 0 ? 0 : size - 1;
      if (!end_text.empty()) {
        const auto last = parse_digits(end_text);
        if (!last || *last < *start) return std::nullopt;
        end = std::min(*last, end);
      }
      if (*start < size) candidate = ByteRange{*start, end - *start + 1};
    }
    if (!first) first = candidate;
  }
  return first;
}

bool if_range_matches(std::string_view value, std::string_view etag, std::time_t modified) {
  value = trim_ows(value);
  if (value.starts_with('"') || value.starts_with("W/")) {
    // A weak tag may name content that differs byte for byte, so it never
    // vouches for a part.
    const auto theirs = parse_entity_tag(value);
    const auto ours = parse_entity_tag(etag);
    return theirs && ours && !theirs->weak && !ours->weak && theirs->opaque == ours->opaque;
  }
  const auto date = parse_http_date(value);
  return date && *date == modified;
}

RangeRequest requested_range(const RequestHead& request, std::uint64_t size, std::string_view etag,
                             std::time_t modified) {
  auto it = request.find(http::field::range);
  if (it == request.end()) return {};
  const std::string_view value = it->value();
  if (!is_visible_ascii(value)) return {RangeRequest::Kind::unreadable, {}};
  // A unit the server does not know is ignored (RFC 9110 section 14.2);
  // what names no unit at all is a broken bytes range.
  const auto equals = value.find('=');
  if (equals != std::string_view::npos && is_token(value.substr(0, equals)) &&
      !boost::algorithm::iequals(value.substr(0, equals), "bytes"))
    return {};
  // A part of another version would be spliced into the client's copy.
  if (auto if_range = joined_field(request, http::field::if_range); if_range && !if_range_matches(*if_range, etag, modified))
    return {};
  if (auto range = parse_range(value, size)) return {RangeRequest::Kind::part, *range};
  return {RangeRequest::Kind::unsatisfiable, {}};
}

std::optional<std::time_t> parse_http_date(std::string_view s) {
  std::tm tm{};
  int ignored = 0;
  int year = 0;
  std::string_view rest = s;
  if (take_name(rest, kDays, ignored) && take(rest, ", ")) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    if (!(take_number(rest, 2, tm.tm_mday) && take(rest, " ") && take_name(rest, kMonths, tm.tm_mon) &&
          take(rest, " ") && take_number(rest, 4, year) && take(rest, " ") && take_time(rest, tm) &&
          take(rest, " GMT") && rest.empty()))
      return std::nullopt;
  } else if (rest = s; take_name(rest, kLongDays, ignored) && take(rest, ", ")) {
    // Sunday, 06-Nov-94 08:49:37 GMT
    if (!(take_number(rest, 2, tm.tm_mday) && take(rest, "-") && take_name(rest, kMonths, tm.tm_mon) &&
          take(rest, "-") && take_number(rest, 2, year) && take(rest, " ") && take_time(rest, tm) &&
          take(rest, " GMT") && rest.empty()))
      return std::nullopt;
    year += year < 70 ? 2000 : 1900;
  } else if (rest = s; take_name(rest, kDays, ignored) && take(rest, " ")) {
    // Sun Nov  6 08:49:37 1994
    if (!(take_name(rest, kMonths, tm.tm_mon) && take(rest, " ")))
      return std::nullopt;
    if (!(take(rest, " ") ? take_number(rest, 1, tm.tm_mday) : take_number(rest, 2, tm.tm_mday)))
      return std::nullopt;
    if (!(take(rest, " ") && take_time(rest, tm) && take(rest, " ") && take_number(rest, 4, year) && rest.empty()))
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60 || tm.tm_mday < 1) return std::nullopt;
  tm.tm_year = year - 1900;
  const int mday = tm.tm_mday;
  const int mon = tm.tm_mon;
  const std::time_t when = timegm(&tm);
  // timegm rolls "31 Feb" over into March; such a date is refused.
  if (tm.tm_mday != mday || tm.tm_mon != mon) return std::nullopt;
  return when;
}

bool etag_list_matches(std::string_view list, std::string_view etag, bool weak) {
  if (trim_ows(list) == "*") return true;
  const auto ours = parse_entity_tag(etag);
  if (!ours) return false;
  std::vector<EntityTag> tags;
  for (const std::string_view piece : list_pieces(list)) {
    if (piece.empty()) continue;
    auto tag = parse_entity_tag(piece);
    if (!tag) return false;
    tags.push_back(*tag);
  }
  return std::any_of(tags.begin(), tags.end(), [&](const EntityTag& tag) {
    return tag.opaque == ours->opaque && (weak || (!tag.weak && !ours->weak));
  });
}

Precondition evaluate_preconditions(const RequestHead& request, std::string_view etag, std::time_t modified) {
  if (auto if_match = joined_field(request, http::field::if_match)) {
    if (!etag_list_matches(*if_match, etag, /*weak=*/false)) return Precondition::failed;
  } else if (auto since = date_field(request, http::field::if_unmodified_since)) {
    if (modified > *since) return Precondition::failed;
  }
  if (auto if_none_match = joined_field(request, http::field::if_none_match)) {
    if (etag_list_matches(*if_none_match, etag, /*weak=*/true)) return Precondition::not_modified;
  } else if (auto since = date_field(request, http::field::if_modified_since)) {
    if (modified <= *since) return Precondition::not_modified;
  }
  return Precondition::pass;
}

StaticMount::StaticMount(std::filesystem::path folder, bool content_disposition, bool keep_files)
    : folder_(std::move(folder)),
      content_disposition_(content_disposition),
      kept_(keep_files ? std::make_unique<StaticCache>() : nullptr) {
  if (!resolved_folder())
    log_info("error: mount folder " + debug_quote(folder_.native()) + " is not a directory; resolving it again on each request");
}

const std::filesystem::path* StaticMount::resolved_folder() const {
  if (canonical_) {
    // The open folder may have been moved away (to the trash, say) and
    // another put in its place, or a link to it pointed elsewhere: serve
    // what the path names now, never what it named at start.
    struct stat now {};
    if (::stat(folder_.c_str(), &now) != 0 || now.st_dev != folder_device_ || now.st_ino != folder_inode_) {
      canonical_.reset();
      folder_fd_.reset();
    }
  }
  if (!canonical_) {
    std::error_code ec;
    auto path = std::filesystem::canonical(folder_, ec);
    if (ec) return nullptr;
    UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return nullptr;
    folder_fd_ = std::move(fd);
    folder_device_ = st.st_dev;
    folder_inode_ = st.st_ino;
    canonical_ = std::move(path);
  }
  return &*canonical_;
}

Reply StaticMount::serve(const RequestHead& request, std::string_view tail) const {
  Reply reply = answer(request, tail);
  // No browser may take a file for another type than it is labelled with,
  // and only this server's own pages may embed what it serves, besides the
  // clients the cross-origin policy allows: the extension's pages send their
  // Origin even for an image, and Vary already names Origin.
  reply.head.set("X-Content-Type-Options", "nosniff");
  if (auto origin = request.find(http::field::origin); origin == request.end() || !is_allowed_origin(origin->value()))
    reply.head.set("Cross-Origin-Resource-Policy", "same-origin");
  if (request.method() == http::verb::head) {
    // Same head as GET; Content-Length stays what GET would send.
    reply.file.reset();
    reply.head.body().clear();
  }
  return reply;
}

Reply StaticMount::answer(const RequestHead& request, std::string_view tail) const {
  if (request.method() != http::verb::get && request.method() != http::verb::head)
    return text_reply(http::status::method_not_allowed, std::string(kMethodText));

  const MountPath path = check_mount_path(tail);
  if (!path.error.empty()) return text_reply(http::status::bad_request, std::string(path.error));

  if (kept_) {
    // After the request has arrived: every change made before it was sent
    // has been reported by now.
    kept_->check();
    if (const auto* kept = kept_->find(path.relative, folder_fd_.get()))
      return file_answer(request, kept->facts, FileSlice{{}, 0, kept->facts.size, kept->body});
    // Watched before anything is resolved, so that what is read next is
    // either what gets kept or reported as changed.
    kept_->watch_path(folder_);
  }

  if (!resolved_folder()) return os_error_reply(ENOENT);
  // No file name holds a NUL; the system call would cut the path there.
  if (path.relative.find('\0') != std::string::npos) return os_error_reply(ENOENT);

  const std::string_view name = std::string_view(path.relative).substr(path.relative.rfind('/') + 1);
  const bool keeping = kept_ && kept_->watch_folder(folder_fd_.get());
  // One system call does it when the kernel can see that the file lies
  // below the folder; what it refuses that way takes the long road.
  UniqueFd fd(open_beneath(folder_fd_.get(), path.relative));
  if (!fd) {
    if (errno == EXDEV || errno == EACCES || errno == EPERM || errno == ENOSYS || errno == EBADF)
      return open_resolving(request, path.relative, name);
    return os_error_reply(errno);
  }
  const bool keep = keeping && kept_->watch_file(fd.get());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error_reply(errno);
  if (S_ISDIR(st.st_mode)) return text_reply(http::status::not_found, std::string(kDirectoryText));
  // Only regular files: reading a FIFO or a device could block the worker.
  if (!S_ISREG(st.st_mode)) return os_error_reply(ENOENT);
  FileFacts facts = file_facts(name, st, content_disposition_);
  if (keep) {
    if (const auto* kept = kept_->keep(path.relative, facts, st, fd))
      return file_answer(request, kept->facts, FileSlice{{}, 0, kept->facts.size, kept->body});
  }
  return file_answer(request, facts, FileSlice{std::move(fd), 0, facts.size, {}});
}

Reply StaticMount::open_resolving(const RequestHead& request, const std::string& relative,
                                  std::string_view name) const {
  const std::filesystem::path& folder = *canonical_;
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(relative.empty() ? folder : folder / relative, ec);
  if (ec) return os_error_reply(ec.value());
  // Symlinks are followed only while they stay inside the folder: a link
  // that leads out of it reads as a missing file, so a mount never hands
  // out anything the folder does not hold.
  const std::string& root = folder.native();
  const std::string& real = canonical.native();
  const bool inside = real == root || (real.starts_with(root) && (root.ends_with('/') || real[root.size()] == '/'));
  if (!inside) return os_error_reply(ENOENT);

  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return os_error_reply(errno);
  if (S_ISDIR(st.st_mode)) return text_reply(http::status::not_found, std::string(kDirectoryText));
  // Only regular files: opening a FIFO or a device could block the worker.
  if (!S_ISREG(st.st_mode)) return os_error_reply(ENOENT);

  UniqueFd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return os_error_reply(errno);
  if (::fstat(fd.get(), &st) != 0) return os_error_reply(errno);
  if (!S_ISREG(st.st_mode)) return os_error_reply(ENOENT);
  const FileFacts facts = file_facts(name, st, content_disposition_);
  return file_answer(request, facts, FileSlice{std::move(fd), 0, facts.size, {}});
}

std::string_view download_policy(std::string_view content_type) {
  const auto essence = content_type.substr(0, content_type.find(';'));
  const auto top = essence.substr(0, essence.find('/'));
  // A media or image document loads the file itself, which default-src
  // 'none' would forbid; SVG is a document that can hold script. Chromium's
  // media document fetches its file with CORS, which an opaque origin
  // (Origin: null) never passes here; without scripts, keeping the origin
  // lends the document nothing else.
  if (top == "audio" || top == "video") return "sandbox allow-same-origin";
  if (top == "image" && essence != "image/svg+xml") return "sandbox";
  return "sandbox; default-src 'none'";
}

Reply sandboxed_download(Reply reply) {
  auto type = reply.head.find(http::field::content_type);
  reply.head.set("Content-Security-Policy",
                 download_policy(type == reply.head.end() ? std::string_view{} : std::string_view(type->value())));
  return reply;
}

}  // namespace velmar
