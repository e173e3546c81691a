#pragma once
// The routes that hand a job's finished video to the desktop (its default
// application, or the file manager with the file selected) and the one that
// tells the page which desktop programs are installed.
#include "downloader/job_control.h"
#include "http/service.h"
#include "web/routes.h"

#include <filesystem>
#include <functional>

namespace velmar {

/// The effects behind the desktop routes; the program's start real
/// programs, tests record what they are asked.
struct DesktopActions {
  /// The folder that results are relative to.
  std::filesystem::path out_dir;
  /// Runs work that may block (file checks, programs, D-Bus) off the worker.
  std::function<void(std::function<void()>)> run;
  /// Starts the default application on a file; false when none could start.
  std::function<bool(const std::filesystem::path& file)> open;
  /// Shows a file selected in the file manager (or at least its folder).
  std::function<void(const std::filesystem::path& file)> show;
  /// Whether LosslessCut can be started.
  std::function<bool()> lossless_cut_installed;
};

/// The decision for POST /jobs/{id}/tasks/{taskId}/play or /show: the job's
/// record names the file, which is checked as /preview checks its files.
Decision task_file_decision(const RouteMatch& match, JobControl& jobs, const DesktopActions& desktop);

/// `{"losslessCut": …}`.
Reply desktop_tools_reply(bool lossless_cut);

}  // namespace velmar
