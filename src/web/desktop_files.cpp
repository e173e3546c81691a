#include "web/desktop_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ranges>
#include <system_error>

namespace velmar {

std::optional<std::filesystem::path> finished_file(const std::filesystem::path& out_dir,
                                                   std::string_view result_path) {
  namespace fs = std::filesystem;
  // The journal's own paths never hold these; one that does was not written
  // by this program and names nothing.
  if (result_path.empty() || result_path.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path relative(result_path);
  if (relative.is_absolute()) return std::nullopt;
  if (std::ranges::any_of(relative, [](const fs::path& part) { return part == ".."; })) return std::nullopt;

  std::error_code ec;
  const fs::path folder = fs::canonical(out_dir, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::canonical(folder / relative, ec);
  if (ec) return std::nullopt;
  // Whole components, so that "out-old/x" never counts as inside "out"; a
  // link that leads out of the folder names nothing.
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  if (f != folder.end() || p == file.end()) return std::nullopt;
  // Only regular files: a folder or a FIFO is no video to play.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file;
}

std::string file_uri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + absolute_path.size() * 3);
  for (const char c : absolute_path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || c == '/') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  return uri;
}

bool is_on_search_path(std::string_view name, std::string_view search_path) {
  for (const auto piece : std::views::split(search_path, ':')) {
    const std::string_view folder(piece.begin(), piece.end());
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace velmar
