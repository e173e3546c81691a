#pragma once
// The folder a playlist's results go to below ./out, named after the
// playlist's title, which comes from the site and may be hostile.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmar {

/// The longest folder name playlist_folder_name gives, in bytes.
inline constexpr std::size_t kMaxFolderNameBytes = 200;

/// One safe folder name for a title: valid UTF-8 without '/', '$' (which
/// yt-dlp's output template would expand), control characters, a leading
/// '.' or '*', or a trailing space, '.', ':', '<' or '>' (the /preview mount
/// refuses those); at most 200 bytes; "Playlist" when nothing is left.
std::string playlist_folder_name(std::string_view title);

/// `text` for a yt-dlp output template, where '%' starts a field: "%%".
std::string output_template_escape(std::string_view text);

}  // namespace velmar
