#include "downloader/error_hint.h"

#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <regex>
#include <vector>

namespace velmar {
namespace {

struct Row {
  std::string_view kind;
  std::string_view pattern;  // ECMAScript, matched case-insensitively
  std::string_view hint;
};

// Read in order; the first row that matches names the error. Local causes
// come first because file names in their messages are video titles, which
// can hold any words. HTTP and network rows come before the extractor row
// because older yt-dlp appends its bug-report request to those errors too.
// YouTube writes "you’re" with a typographic apostrophe, so no pattern
// relies on one.
constexpr std::array<Row, 26> kRows{{
    {"cancelled", R"(^Interrupted by user)",
     "You cancelled this download; Retry starts it again."},
    {"cookies",
     R"(cookies database|cookies\.sqlite|failed to load cookies|secretstorage|decrypt v1[01] cookies|could not be decrypted|browser specified for cookies|kwallet-query|unsupported keyring)",
     "Couldn't read cookies from that browser: check that it is installed and that you're signed "
     "in with it, then try again (or pick another browser)."},
    {"disk-full", R"(No space left on device|Errno 28|Disk quota exceeded|Errno 122)",
     "The disk is full: free some space and press Retry."},
    {"file-error",
     R"(Permission denied|Errno 13|Read-only file system|File name too long|Errno 36|unable to open for writing)",
     "Couldn't write the file into the out folder: check that the folder is writable. A title "
     "too long for a file name causes this too."},
    {"ffmpeg-missing",
     R"(ff(mpeg|probe)[^.]*not (found|installed)|ffmpeg could not be found|ffmpeg-location .* does not exist)",
     "FFmpeg is missing: install the ffmpeg package (it merges, converts and embeds)."},
    {"bot-check", R"(not a bot|captcha|anti-bot|being blocked by youtube)",
     "The site suspects automated access: choose 'Use cookies from' a browser you're signed in "
     "with, or wait a while and retry."},
    {"private", R"(private video|video is private)",
     "This video is private; only invited accounts can watch it. Use cookies from a browser "
     "signed in to such an account."},
    {"members-only", R"(members-only|members only|channel's members|members on level|premium)",
     "This video is for paying members or subscribers: use cookies from a browser signed in to an "
     "account that has access."},
    {"age-restricted",
     R"(confirm your age|age-restricted|age restricted|inappropriate for some users|age.verification)",
     "This video is age-restricted: use cookies from a browser signed in to an adult "
     "(age-verified) account."},
    {"geo-restricted",
     R"(geo.?restrict|not available (in|from) your (country|location)|available in your country|VPN or a proxy)",
     "This video isn't available in your country."},
    {"rate-limited", R"(HTTP Error 429|Too Many Requests|rate-limited|try again later)",
     "The site is limiting requests from you: wait (up to an hour) and retry, and avoid many "
     "downloads at once."},
    {"sign-in",
     R"(sign in|log in|login|registered users|--cookies|--username|account credentials|authentication)",
     "This site needs you to be signed in: choose 'Use cookies from' a browser you're signed in "
     "with."},
    {"live-not-started", R"(live event will begin|premieres? in|not currently live|(has not|hasn't) (started|begun))",
     "This live stream or premiere hasn't started yet; try again after it begins."},
    {"drm", R"(\bDRM\b)", "This video is copy-protected (DRM) and can't be downloaded."},
    {"unavailable",
     R"(video unavailable|video is unavailable|no longer available|has been removed|been terminated|HTTP Error 404)",
     "This video was removed or the link is wrong."},
    {"forbidden", R"(HTTP Error 403)",
     "The site refused the download: update yt-dlp, and for content that needs signing in use "
     "cookies from your browser."},
    {"server-error", R"(HTTP Error 5\d\d)", "The site is having problems; try again later."},
    // Before "network": an address that names no site, a site that refuses
    // the connection and a link that is no link each want their own advice.
    {"malformed-link", R"(unknown url type|Unsupported url scheme|is not a valid URL|No connection adapters)",
     "Check the link: it should start with http:// or https://."},
    {"unknown-host",
     R"(Name or service not known|No address associated with hostname|nodename nor servname|getaddrinfo failed|Failed to resolve)",
     "Check the address: no site is known by that name."},
    {"connection-refused", R"(Connection refused|Errno 111\b)",
     "The site refused the connection: it may be down, or the address may name the wrong port."},
    {"network",
     R"(Failed to establish a new connection|Name or service not known|Temporary failure in name resolution|timed out|Connection (refused|reset)|Network is unreachable|urlopen error|IncompleteRead|network error|SSL|certificate)",
     "Network problem: check your internet connection and retry."},
    {"unsupported-url", R"(Unsupported URL|is not a valid URL)",
     "This page has no video that yt-dlp knows how to fetch."},
    {"js-runtime",
     R"(JavaScript runtime|challenge solving failed|Signature solving failed|challenge solver|--js-runtimes|--remote-components)",
     "YouTube needs a JavaScript engine (Deno 2.3 or newer) to get all qualities: install it, or "
     "update yt-dlp."},
    {"format-unavailable",
     R"(Requested format is not available|No video formats found|only images are available)",
     "This video isn't offered in the requested format: choose 'Best' quality or another preset."},
    {"postprocess-failed",
     R"(^Postprocessing:|Conversion failed|exited with code|Unable to embed|Supported filetypes for thumbnail)",
     "Downloaded, but the finishing step (converting or embedding) failed; the file was kept."},
    {"update-yt-dlp",
     R"(Unable to extract|please report this issue|An extractor error has occurred|Failed to extract any player response|Failed to parse JSON)",
     "The site changed and yt-dlp can't read it: update yt-dlp."},
}};

// The rows that also count in a WARNING: causes that a later error hides.
constexpr std::array<std::string_view, 3> kWarningKinds{"cookies", "ffmpeg-missing", "js-runtime"};

// yt-dlp's own words come first in a message; what follows (a traceback)
// only costs time, and libstdc++'s regex recurses per character.
constexpr std::size_t kMatchedBytes = 2048;

struct CompiledRow {
  const Row* row;
  std::regex regex;
};

const std::vector<CompiledRow>& compiled_rows() {
  static const std::vector<CompiledRow> rows = [] {
    std::vector<CompiledRow> out;
    for (const auto& row : kRows)
      out.push_back({&row, std::regex(row.pattern.begin(), row.pattern.end(),
                                      std::regex::ECMAScript | std::regex::icase |
                                          std::regex::optimize)});
    return out;
  }();
  return rows;
}

enum class Source { error, warning, other };

struct Message {
  Source source;
  std::string lines;  // as yt-dlp wrote them, without '\r', joined by '\n'
  std::string text;   // after the "ERROR: " or "WARNING: " prefix
};

constexpr std::string_view kErrorPrefix = "ERROR:";
constexpr std::string_view kWarningPrefix = "WARNING:";

// A line that does not start a message of its own continues the previous
// one: geo errors and the update warning span several lines.
std::vector<Message> split_messages(std::string_view stderr_text) {
  std::vector<Message> out;
  while (!stderr_text.empty()) {
    const std::size_t end = std::min(stderr_text.find('\n'), stderr_text.size());
    std::string line(stderr_text.substr(0, end));
    stderr_text.remove_prefix(std::min(end + 1, stderr_text.size()));
    std::erase(line, '\r');  // "ERROR: \r[download] Got error: …" exists
    if (line.find_first_not_of(" \t") == std::string::npos) continue;

    const std::string_view view(line);
    const auto starts = [&](Source source, std::string_view prefix) {
      std::string_view text = view.substr(prefix.size());
      text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
      out.push_back({source, line, std::string(text)});
    };
    if (view.starts_with(kErrorPrefix)) {
      starts(Source::error, kErrorPrefix);
    } else if (view.starts_with(kWarningPrefix)) {
      starts(Source::warning, kWarningPrefix);
    } else if (view.starts_with('[') || view.starts_with("Deprecated Feature:") || out.empty()) {
      out.push_back({Source::other, line, line});
    } else {
      out.back().lines += '\n';
      out.back().lines += line;
      out.back().text += '\n';
      out.back().text += line;
    }
  }
  return out;
}

// "[youtube] abc: Private video…" → "Private video…", so that anchored
// patterns also hold behind the extractor's prefix.
std::string_view without_extractor_prefix(std::string_view text) {
  if (!text.starts_with('[')) return text;
  const std::size_t bracket = text.find("] ");
  if (bracket == std::string_view::npos) return text;
  text.remove_prefix(bracket + 2);
  const std::size_t colon = text.find(": ");
  if (colon != std::string_view::npos && text.substr(0, colon).find('\n') == std::string_view::npos)
    text.remove_prefix(colon + 2);
  return text;
}

bool matches(const CompiledRow& row, std::string_view text) {
  const auto search = [&](std::string_view t) {
    t = t.substr(0, kMatchedBytes);
    return std::regex_search(t.begin(), t.end(), row.regex);
  };
  return search(text) || search(without_extractor_prefix(text));
}

const Row* classify(std::string_view text) {
  for (const auto& row : compiled_rows())
    if (matches(row, text)) return row.row;
  return nullptr;
}

const Row* warning_row(std::string_view text) {
  for (const auto& row : compiled_rows())
    if (std::ranges::find(kWarningKinds, row.row->kind) != kWarningKinds.end() && matches(row, text))
      return row.row;
  return nullptr;
}

const Row* row_of(std::string_view kind) {
  const auto it = std::ranges::find(kRows, kind, &Row::kind);
  return it == kRows.end() ? nullptr : &*it;
}

// An earlier cause that makes the error's own hint point the wrong way.
// Without a JavaScript runtime YouTube offers fewer formats; with cookies
// that could not be read, "use cookies" is what the user already did.
std::string_view refined_kind(std::string_view error_kind, const std::vector<std::string_view>& causes) {
  const auto seen = [&](std::string_view kind) { return std::ranges::find(causes, kind) != causes.end(); };
  if (error_kind == "format-unavailable" && seen("js-runtime")) return "js-runtime";
  constexpr std::array<std::string_view, 5> kAccess{"sign-in", "bot-check", "private", "members-only",
                                                    "age-restricted"};
  if (std::ranges::find(kAccess, error_kind) != kAccess.end() && seen("cookies")) return "cookies";
  return error_kind;
}

ErrorHint hint_of(const Row& row) { return {row.kind, row.hint}; }

}  // namespace

std::optional<ErrorHint> hint_for_failure(std::string_view stderr_text) {
  const auto messages = split_messages(stderr_text);

  // The last error the table knows: with a playlist yt-dlp goes on after a
  // failed item, and a later error it doesn't know shouldn't hide it.
  std::size_t at = messages.size();
  const Row* error = nullptr;
  while (at > 0 && !error) {
    --at;
    if (messages[at].source == Source::error) error = classify(messages[at].text);
  }
  // Warnings only refine an error: on their own they explain nothing, as a
  // run killed by a signal still has them.
  if (!error) return std::nullopt;

  std::vector<std::string_view> causes;
  for (std::size_t i = 0; i < at; ++i) {
    const Row* cause = messages[i].source == Source::warning ? warning_row(messages[i].text)
                       : messages[i].source == Source::error ? classify(messages[i].text)
                                                             : nullptr;
    if (cause) causes.push_back(cause->kind);
  }
  return hint_of(*row_of(refined_kind(error->kind, causes)));
}

std::optional<ErrorHint> hint_for_kind(std::string_view kind) {
  const Row* row = row_of(kind);
  if (!row) return std::nullopt;
  return hint_of(*row);
}

std::string failure_reason(std::string_view stderr_text) {
  std::string errors;
  for (const auto& message : split_messages(stderr_text)) {
    if (message.source != Source::error) continue;
    if (!errors.empty()) errors += '\n';
    errors += message.lines;
  }
  std::string_view whole = errors.empty() ? stderr_text : std::string_view(errors);
  // The last line end (and blank lines after it) is yt-dlp's, not the reason's.
  while (!whole.empty() && (whole.back() == '\n' || whole.back() == '\r' || whole.back() == ' ')) whole.remove_suffix(1);
  const std::string reason = valid_utf8(whole);
  return std::string(utf8_tail(reason, kFailureReasonBytes));
}

}  // namespace velmar
