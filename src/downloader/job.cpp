#include "downloader/job.h"

#include "downloader/command_line.h"
#include "downloader/notifier.h"
#include "downloader/output_line.h"
#include "downloader/process.h"
#include "downloader/result_path.h"
#include "base/utf8.h"
#include "base/console.h"
#include "base/text_forms.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

namespace velmar {

std::atomic<std::uint64_t> COUNTER{0};

namespace {

// Like create_directories, but a path that exists as a file fails with
// mkdir's own error ("File exists") rather than a made-up one.
std::error_code make_directories(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
    if (auto ec = make_directories(dir.parent_path())) return ec;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    error = errno;
  }
  std::error_code ignored;
  if (std::filesystem::is_directory(dir, ignored)) return {};
  return {error, std::system_category()};
}

std::string failure_line(std::string_view url, std::string_view reason) {
  std::string line = "Failed to download ";
  line += url;
  line += ": ";
  line += reason;
  line += '.';
  return line;
}

void run_job(const std::string& url, const std::optional<std::string>& preset, const std::string& root_id,
             const std::function<void(VelmarUpdateMessage)>& send, Notifier& notifier);

}  // namespace

std::string next_task_id() { return std::to_string(COUNTER.fetch_add(1)); }

void report_progress(VelmarUpdateMessage message, const Address<VelmarUpdateMessage>& registry,
                     const RuntimeHandle& executor) {
  executor.post([registry, message = std::move(message)]() mutable {
    registry.send(std::move(message));
  });
}

std::string register_entry(const boost::json::object& info, std::string_view fallback_url,
                           const Address<VelmarUpdateMessage>& registry,
                           const RuntimeHandle& executor) {
  auto entry = video_entry(info, next_task_id(), fallback_url);
  std::string id = entry.id;
  report_progress(std::move(entry), registry, executor);
  return id;
}

void download(std::string url, std::optional<std::string> preset,
              Address<VelmarUpdateMessage> registry, RuntimeHandle executor) {
  DesktopNotifier notifier;
  download(std::move(url), std::move(preset), std::move(registry), std::move(executor), notifier);
}

void download(std::string url, std::optional<std::string> preset,
              Address<VelmarUpdateMessage> registry, RuntimeHandle executor,
              Notifier& notifier) {
  const auto send = [&](VelmarUpdateMessage message) {
    report_progress(std::move(message), registry, executor);
  };

  const std::string root_id = next_task_id();
  send(VelmarUpdateMessage::New{root_id, url, std::nullopt, std::nullopt});
  // The job's thread is its own: nothing that goes wrong in it may end the
  // program, and the user learns of it as of any failed download.
  try {
    run_job(url, preset, root_id, send, notifier);
  } catch (const std::exception& e) {
    print_line(failure_line(url, e.what()));
    send(VelmarUpdateMessage::Failed{root_id});
  } catch (...) {
    print_line(failure_line(url, "Unknown error!"));
    send(VelmarUpdateMessage::Failed{root_id});
  }
}

namespace {

void run_job(const std::string& url, const std::optional<std::string>& preset, const std::string& root_id,
             const std::function<void(VelmarUpdateMessage)>& send, Notifier& notifier) {
  print_line("Downloading: " + url);

  const std::filesystem::path out_dir(kOutputDir);
  if (auto ec = make_directories(out_dir)) {
    print_line("Failed to create output directory: " + os_error_text(ec.value()));
    return;
  }
  send(VelmarUpdateMessage::Extracting{root_id});

  auto started = spawn_piped(kYtdlpProgram, ytdlp_arguments(url, preset));
  if (auto* ec = std::get_if<std::error_code>(&started)) {
    print_line(failure_line(url, os_error_text(ec->value())));
    send(VelmarUpdateMessage::Failed{root_id});
    return;
  }
  Child& child = std::get<Child>(started);

  const LineContext context{
      url, next_task_id,
      [&out_dir](std::string_view path) { return result_path(path, out_dir); }};
  std::optional<std::string> current_id;
  std::string line;
  // A line that isn't UTF-8 ends the reading like the end of the stream;
  // the rest is drained and dropped by wait().
  while (child.read_line(line) && is_valid_utf8(line)) {
    auto outcome = interpret_output_line(line, std::move(current_id), context);
    for (auto& message : outcome.messages) send(std::move(message));
    current_id = std::move(outcome.current_id);
  }
  send(VelmarUpdateMessage::Remove{root_id});

  auto finished = child.wait();
  if (auto* ec = std::get_if<std::error_code>(&finished)) {
    print_line(failure_line(url, os_error_text(ec->value())));
    return;
  }
  const auto& exit = std::get<ChildExit>(finished);
  if (exit.success()) {
    print_line("Successfully converted: " + url);
    notifier.notify_completed(url);
    return;
  }
  print_line(failure_line(url, is_valid_utf8(exit.stderr_text) ? std::string_view(exit.stderr_text)
                                                               : "Unknown error!"));
}

}  // namespace

}  // namespace velmar
