/*
 * Checks that playlist_folder_name turns any playlist title into a single folder name, and that
 * output_template_escape doubles percent signs. Each title row is compared with the exact expected
 * name. The result must also stay within kMaxFolderNameBytes and be valid UTF-8, and once
 * percent-encoded it must pass check_mount_path and come back as the same relative path under the
 * preview mount.
 */
#include "downloader/playlist_folder.h"

#include "base/utf8.h"
#include "web/static_mount.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

// Repeats text n times; a count of zero or less gives an empty string.
std::string times(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

struct FolderCase {
  const char* name;
  std::string title;
  std::string folder;
};

class PlaylistFolderName : public testing::TestWithParam<FolderCase> {};

TEST_P(PlaylistFolderName, IsOneSafeFolder) {
  const std::string folder = playlist_folder_name(GetParam().title);
  EXPECT_EQ(folder, GetParam().folder);
  EXPECT_LE(folder.size(), kMaxFolderNameBytes);
  EXPECT_TRUE(is_valid_utf8(folder));
  // The page addresses results in it under /preview, which must serve them.
  const std::string tail = boost::urls::encode(folder, boost::urls::unreserved_chars) + "/clip.mp4";
  const MountPath path = check_mount_path(tail);
  EXPECT_EQ(path.error, "") << tail;
  EXPECT_EQ(path.relative, folder + "/clip.mp4");
}

// The rows show each rule. Empty, dot-only or blank titles become "Playlist". "/" becomes U+29F8.
// Control characters, line breaks, NUL and C1 controls become spaces, and a run of them collapses
// to one space. Leading dots and stars and trailing dots, spaces and ">" are removed. "$" becomes
// U+FF04. An invalid byte becomes U+FFFD. The cut at 200 bytes keeps only whole characters. For
// many_variables, 28 units of 7 bytes make 196, and U+FF04 plus "H" brings the total to 200.
INSTANTIATE_TEST_SUITE_P(
    Titles, PlaylistFolderName,
    testing::Values(
        FolderCase{"plain", "Best of 2024", "Best of 2024"},
        FolderCase{"parent", "..", "Playlist"},
        FolderCase{"current", ".", "Playlist"},
        FolderCase{"only_dots", ".....", "Playlist"},
        FolderCase{"empty", "", "Playlist"},
        FolderCase{"only_spaces", "  \t ", "Playlist"},
        FolderCase{"slash", "AC/DC Live", "AC\u29F8DC Live"},
        FolderCase{"climbing", "a/../b", "a\u29F8..\u29F8b"},
        FolderCase{"absolute", "/etc/passwd", "\u29F8etc\u29F8passwd"},
        FolderCase{"hidden", ".hack//Sign", "hack\u29F8\u29F8Sign"},
        FolderCase{"line_breaks_and_controls", "Part 1\r\nPart 2\t\x01\x7F" "end", "Part 1 Part 2 end"},
        FolderCase{"nul", std::string("a\0b", 3), "a b"},
        FolderCase{"c1_control", "a\xC2\x85" "b", "a b"},
        FolderCase{"trailing_dots_and_spaces", "  Mix 2024. . ", "Mix 2024"},
        FolderCase{"ends_in_colon_or_angle", "Chapter: <3>", "Chapter: <3"},
        FolderCase{"starts_with_star", "*NEW* Songs", "NEW* Songs"},
        FolderCase{"leading_dash_is_fine", "-rf", "-rf"},
        FolderCase{"percent_kept", "100% hits", "100% hits"},
        // yt-dlp expands environment variables in the output template.
        FolderCase{"variable", "Lecture $HOME", "Lecture \uFF04HOME"},
        FolderCase{"braced_variable", "Lecture ${HOME}", "Lecture \uFF04{HOME}"},
        FolderCase{"two_dollars", "$$", "\uFF04\uFF04"},
        FolderCase{"trailing_dollar", "a$", "a\uFF04"},
        // 7 bytes each: 28 whole, then what of the 29th fits.
        FolderCase{"many_variables", times("$HOME", 60), times("\uFF04HOME", 28) + "\uFF04H"},
        FolderCase{"invalid_utf8", "caf\xE9 songs", "caf\uFFFD songs"},
        // 100 characters of 3 bytes: 66 fit into 200 bytes.
        FolderCase{"long_cjk", times("\xE9\x9F\xB3", 100), times("\xE9\x9F\xB3", 66)},
        // The cut leaves a dot at the end, which goes too.
        FolderCase{"cut_before_a_dot", std::string(199, 'a') + ". more", std::string(199, 'a')}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

// Escaping is separate from naming: playlist_folder_name keeps "%" as it is, so each "%" must be
// doubled before the name goes into a yt-dlp output template, where "%(title)s" would otherwise be
// expanded.
TEST(OutputTemplateEscape, DoublesEveryPercent) {
  EXPECT_EQ(output_template_escape("100% hits"), "100%% hits");
  EXPECT_EQ(output_template_escape("%(title)s%"), "%%(title)s%%");
  EXPECT_EQ(output_template_escape("plain"), "plain");
  EXPECT_EQ(output_template_escape(""), "");
}

}  // namespace
}  // namespace velmar
