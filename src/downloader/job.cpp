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
#include <sys/wait.h>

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

// yt-dlp's longest lines are -j's information objects: a few MB for a video
// with every automatic caption listed. A line past this is no line of
// yt-dlp's and is skipped unread, so a broken child cannot fill the memory.
constexpr std::size_t kMaxOutputLineBytes = 16 * 1024 * 1024;

std::string failure_line(std::string_view url, std::string_view reason) {
  std::string line = "Failed to download ";
  line += url;
  line += ": ";
  line += reason;
  line += '.';
  return line;
}

// What a job tells the registry: each message at once, except those of lines
// that were already waiting in the pipe, which go in one delivery as soon as
// none is left; nothing is held while the job waits for yt-dlp.
class Outbox {
 public:
  Outbox(const Address<VelmarUpdateMessage>& registry, const RuntimeHandle& executor, const JobHooks& hooks)
      : registry_(registry), executor_(executor), hooks_(hooks) {}
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  void send(VelmarUpdateMessage message) {
    hold(std::move(message));
    flush();
  }
  void hold(VelmarUpdateMessage message) {
    if (hooks_.sent) hooks_.sent(message);
    held_.push_back(std::move(message));
  }
  void flush() {
    if (held_.empty()) return;
    if (held_.size() == 1) report_progress(std::move(held_.front()), registry_, executor_);
    else report_progress(std::move(held_), registry_, executor_);
    held_.clear();
  }

 private:
  const Address<VelmarUpdateMessage>& registry_;
  const RuntimeHandle& executor_;
  const JobHooks& hooks_;
  std::vector<VelmarUpdateMessage> held_;
};

JobEnd run_job(const std::string& url, const std::optional<std::string>& preset, const std::string& root_id,
               Outbox& outbox, const JobHooks& hooks);

}  // namespace

std::string next_task_id() { return std::to_string(COUNTER.fetch_add(1)); }

void report_progress(VelmarUpdateMessage message, const Address<VelmarUpdateMessage>& registry,
                     const RuntimeHandle& executor) {
  // Straight into the registry's mailbox, which keeps one sender's order: a
  // detour through the worker cost each message a second hop. A worker that
  // has shut down still ends the job's reporting.
  if (executor.alive()) registry.send(std::move(message));
}

void report_progress(std::vector<VelmarUpdateMessage> messages, const Address<VelmarUpdateMessage>& registry,
                     const RuntimeHandle& executor) {
  if (executor.alive()) registry.send_all(std::move(messages));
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
  download(std::move(url), std::move(preset), std::move(registry), std::move(executor), notifier, JobHooks{});
}

void download(std::string url, std::optional<std::string> preset,
              Address<VelmarUpdateMessage> registry, RuntimeHandle executor,
              Notifier& notifier, const JobHooks& hooks) {
  Outbox outbox(registry, executor, hooks);
  const std::string root_id = next_task_id();
  outbox.send(VelmarUpdateMessage::New{root_id, url, std::nullopt, std::nullopt});
  // The job's thread is its own: nothing that goes wrong in it may end the
  // program, and the user learns of it as of any failed download.
  JobEnd end;
  const auto crashed = [&](std::string what) {
    const std::string line = failure_line(url, what);
    print_line(line);
    if (hooks.console) hooks.console(line);
    outbox.send(VelmarUpdateMessage::Failed{root_id});
    return JobEnd{JobEnd::How::crashed, 0, 0, std::move(what), {}};
  };
  try {
    end = run_job(url, preset, root_id, outbox, hooks);
  } catch (const std::exception& e) {
    end = crashed(e.what());
  } catch (...) {
    end = crashed("Unknown error!");
  }
  // The job's end is known once yt-dlp has ended: whoever controls it learns
  // it now, and a slow notification service delays nobody but this thread.
  if (hooks.process) hooks.process->finished();
  if (hooks.ended) hooks.ended(end);
  if (end.how != JobEnd::How::exited || !WIFEXITED(end.wait_status) || WEXITSTATUS(end.wait_status) != 0) return;
  try {
    notifier.notify_completed(url);
  } catch (const std::exception& e) {
    crashed(e.what());
  } catch (...) {
    crashed("Unknown error!");
  }
}

namespace {

JobEnd run_job(const std::string& url, const std::optional<std::string>& preset, const std::string& root_id,
               Outbox& outbox, const JobHooks& hooks) {
  const auto say = [&](const std::string& line) {
    print_line(line);
    if (hooks.console) hooks.console(line);
  };
  say("Downloading: " + url);

  const std::filesystem::path out_dir(kOutputDir);
  if (auto ec = make_directories(out_dir)) {
    say("Failed to create output directory: " + os_error_text(ec.value()));
    return {JobEnd::How::no_output_folder, 0, ec.value(), os_error_text(ec.value()), {}};
  }
  outbox.send(VelmarUpdateMessage::Extracting{root_id});

  const auto spawn = [&] {
    return spawn_piped(kYtdlpProgram,
                       job_run_arguments(url, preset, hooks.option_arguments, hooks.output_template, hooks.resumed),
                       SpawnOptions{.own_process_group = hooks.process != nullptr,
                                    .max_line_bytes = kMaxOutputLineBytes});
  };
  // A controlled job starts nothing once it was stopped, and is attached as it starts.
  auto started = hooks.process ? hooks.process->start(spawn) : spawn();
  if (auto* ec = std::get_if<std::error_code>(&started)) {
    say(failure_line(url, os_error_text(ec->value())));
    outbox.send(VelmarUpdateMessage::Failed{root_id});
    return {JobEnd::How::not_started, 0, ec->value(), os_error_text(ec->value()), {}};
  }
  Child& child = std::get<Child>(started);
  if (hooks.standard_error) child.watch_stderr(hooks.standard_error);

  LineContext context{
      url, next_task_id,
      [&out_dir](std::string_view path) { return result_path(path, out_dir); }};
  if (hooks.video) context.on_video = hooks.video;
  std::optional<std::string> current_id;
  std::string line;
  // A line that isn't UTF-8 ends the reading like the end of the stream;
  // the rest is drained and dropped by wait().
  while (child.read_line(line) && is_valid_utf8(line)) {
    auto outcome = interpret_output_line(line, std::move(current_id), context);
    for (auto& message : outcome.messages) outbox.hold(std::move(message));
    current_id = std::move(outcome.current_id);
    if (!child.line_ready()) outbox.flush();
  }
  outbox.send(VelmarUpdateMessage::Remove{root_id});

  std::function<void(pid_t)> before_reap;
  if (hooks.process) before_reap = [process = hooks.process](pid_t pid) { process->before_reap(pid); };
  auto finished = child.wait(before_reap);
  if (auto* ec = std::get_if<std::error_code>(&finished)) {
    say(failure_line(url, os_error_text(ec->value())));
    return {JobEnd::How::wait_failed, 0, ec->value(), os_error_text(ec->value()), {}};
  }
  auto& exit = std::get<ChildExit>(finished);
  if (exit.success()) {
    say("Successfully converted: " + url);
  } else {
    say(failure_line(url, is_valid_utf8(exit.stderr_text) ? std::string_view(exit.stderr_text)
                                                          : "Unknown error!"));
  }
  return {JobEnd::How::exited, exit.wait_status, 0, {}, std::move(exit.stderr_text)};
}

}  // namespace

}  // namespace velmar
