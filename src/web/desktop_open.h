#pragma once
// The desktop's programs for a finished file: its default application, the
// file manager over the session bus, and whether LosslessCut is installed.
#include <filesystem>
#include <functional>

namespace velmar {

/// Starts `xdg-open file` and forgets it; false when it cannot be started.
bool open_with_default_application(const std::filesystem::path& file);

/// Asks the file manager on the session bus to show `file` selected; when no
/// file manager answers, or there is no session bus, opens the file's folder
/// instead. Blocks until the file manager answers, at most a few seconds.
void show_in_file_manager(const std::filesystem::path& file);

/// Runs `work` on the thread kept for desktop calls, which may block.
void run_desktop_call(std::function<void()> work);

/// True when `losslesscut` is on the search path.
bool lossless_cut_installed();

}  // namespace velmar
