/*
 * Resolves both paths with symbolic links followed and keeps the file only if the folder's
 * components form a leading run of the file's components; what is left after that run becomes the
 * result.
 */
#include "downloader/result_path.h"

#include "base/utf8.h"

#include <algorithm>
#include <system_error>

namespace velmar {

std::optional<std::string> result_path(std::string_view done_path,
                                       const std::filesystem::path& out_dir) {
  namespace fs = std::filesystem;
  if (done_path.find('\0') != std::string_view::npos) return std::nullopt;  // no such file name
  std::error_code ec;
  const fs::path file = fs::canonical(fs::path(done_path), ec);
  if (ec) return std::nullopt;
  const fs::path out = fs::canonical(out_dir, ec);
  if (ec) return std::nullopt;

  // Whole components, so "out-old/x" never counts as inside "out".
  auto [o, f] = std::mismatch(out.begin(), out.end(), file.begin(), file.end());
  // Fails when some folder component went unmatched, or when nothing remains after the folder: for
  // out /a/b and file /a/b the file is the folder itself.
  if (o != out.end() || f == file.end()) return std::nullopt;
  fs::path rest;
  for (; f != file.end(); ++f) rest /= *f;

  std::string text = rest.native();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace velmar
