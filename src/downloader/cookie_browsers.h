#pragma once
// Which browsers yt-dlp could take cookies from on this machine: those whose
// profile folders exist where yt-dlp looks for them.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmar {

/// The browsers (in the options' spelling) with a profile folder below
/// `home` or `config_home` (XDG_CONFIG_HOME, usually home/.config).
std::vector<std::string> installed_cookie_browsers(
    const std::filesystem::path& home, const std::filesystem::path& config_home,
    const std::function<bool(const std::filesystem::path&)>& is_folder);

/// The same for the user running the program.
std::vector<std::string> installed_cookie_browsers();

}  // namespace velmar
