// The options of a download as a client sends them: whatever the body, an
// accepted one yields only arguments from the closed set, each with a value
// its rule allows (no shell or option character in items or languages), and
// its stored form reads back to the same options; a refused one gets a
// message that can go into a JSON answer. The two text checks are also fed
// the raw input, so they meet bytes no JSON string would carry.
#include "base/utf8.h"
#include "downloader/download_options.h"

#include "check.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using velmar::fuzz::shown;

bool only(std::string_view text, std::string_view allowed) {
  return std::ranges::all_of(text, [&](char c) {
    return allowed.find(c) != std::string_view::npos;
  });
}

constexpr std::string_view kItemCharacters = "0123456789,:-";
constexpr std::string_view kLanguageCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";

void check_items(std::string_view spec) {
  if (!velmar::is_playlist_items(spec)) return;
  FUZZ_CHECK(!spec.empty() && spec.size() <= 1000, shown(spec));
  FUZZ_CHECK(only(spec, kItemCharacters), "a character outside the item syntax: " + shown(spec));
  FUZZ_CHECK(!spec.starts_with("--"), "reads as an option: " + shown(spec));
  for (const auto piece : std::views::split(spec, ','))
    FUZZ_CHECK(!std::string_view(piece.begin(), piece.end()).empty(), "an empty item: " + shown(spec));
}

void check_language(std::string_view code) {
  if (!velmar::is_language_code(code)) return;
  FUZZ_CHECK(!code.empty() && code.size() <= 32, shown(code));
  FUZZ_CHECK(only(code, kLanguageCharacters), "a character outside the code's set: " + shown(code));
  FUZZ_CHECK(!code.starts_with('-'), "reads as an exclusion: " + shown(code));
}

// A decimal number as option_arguments writes one: digits, no leading zero.
std::optional<int> decimal(std::string_view text) {
  int value = 0;
  if (text.empty() || text.size() > 5 || text.starts_with('0')) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Walks the argument list: every option is one of the set, at most once,
// and takes the value its rule allows.
void check_arguments(const std::vector<std::string>& args, const velmar::DownloadOptions& options,
                     std::string_view input) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view option = args[i];
    FUZZ_CHECK(seen.insert(option).second, "twice: " + std::string(option) + " " + shown(input));
    const auto value = [&]() -> std::string_view {
      FUZZ_CHECK(i + 1 < args.size(), "no value after " + std::string(option));
      return args[++i];
    };
    if (option == "-S") {
      const std::string_view sort = value();
      const auto height = sort.starts_with("res:") ? decimal(sort.substr(4)) : std::nullopt;
      FUZZ_CHECK(height && std::ranges::find(velmar::kMaxHeights, *height) != std::end(velmar::kMaxHeights),
                 shown(sort));
    } else if (option == "-I") {
      const std::string_view spec = value();
      FUZZ_CHECK(velmar::is_playlist_items(spec) && options.items == spec, shown(spec));
      check_items(spec);
    } else if (option == "--sub-langs") {
      const std::string_view list = value();
      std::size_t count = 0;
      for (const auto piece : std::views::split(list, ',')) {
        const std::string_view code(piece.begin(), piece.end());
        FUZZ_CHECK(velmar::is_language_code(code), shown(list));
        check_language(code);
        ++count;
      }
      FUZZ_CHECK(count >= 1 && count <= 20, shown(list));
    } else if (option == "--cookies-from-browser") {
      FUZZ_CHECK(velmar::is_cookie_browser(value()), shown(args[i]));
    } else if (option == "-N") {
      const auto count = decimal(value());
      FUZZ_CHECK(count && *count >= 1 && *count <= 16, shown(args[i]));
    } else {
      FUZZ_CHECK(option == "--write-subs" || option == "--write-auto-subs" || option == "--embed-subs" ||
                     option == "--ignore-errors",
                 "an argument outside the set: " + shown(option) + " from " + shown(input));
    }
  }
  // Subtitle flags come only with subtitles, and the folder adds nothing.
  FUZZ_CHECK(seen.contains("--write-subs") == options.subtitles.has_value(), shown(input));
  FUZZ_CHECK(seen.contains("--sub-langs") == options.subtitles.has_value(), shown(input));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_items(input);
  check_language(input);

  boost::json::parse_options parse_options;
  parse_options.max_depth = 64;
  boost::system::error_code ec;
  const boost::json::value body = boost::json::parse(input, ec, {}, parse_options);
  if (ec) return 0;

  const auto read = velmar::read_download_options(body);
  if (const auto* error = std::get_if<std::string>(&read)) {
    FUZZ_CHECK(!error->empty() && velmar::is_valid_utf8(*error), shown(*error));
    return 0;
  }
  const auto& options = std::get<velmar::DownloadOptions>(read);
  check_arguments(velmar::option_arguments(options), options, input);

  // The stored form reads back to the same options and is stable.
  const std::string stored = velmar::download_options_json(options);
  const auto again = velmar::read_download_options(boost::json::parse(stored));
  FUZZ_CHECK(std::holds_alternative<velmar::DownloadOptions>(again), shown(stored));
  FUZZ_CHECK(std::get<velmar::DownloadOptions>(again) == options, shown(stored));
  FUZZ_CHECK(velmar::download_options_json(std::get<velmar::DownloadOptions>(again)) == stored, shown(stored));
  return 0;
}
