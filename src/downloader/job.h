#pragma once
// A download job: runs yt-dlp once for a request and reports every task it
// learns of to the registry.
#include "actor/address.h"
#include "downloader/command_line.h"
#include "downloader/job_process.h"
#include "registry/update_message.h"

#include <boost/json/object.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

class Notifier;

/// The process-wide source of task ids; every id is one fetch-and-add.
extern std::atomic<std::uint64_t> COUNTER;

/// A fresh task id: the decimal form of the next COUNTER value.
std::string next_task_id();

/// Hands `message` to the registry through `executor` and returns at once.
/// One caller's messages arrive in order; dropped quietly when either is gone.
void report_progress(VelmarUpdateMessage message, const Address<VelmarUpdateMessage>& registry,
                     const RuntimeHandle& executor);

/// The same for messages sent together: one delivery, in order.
void report_progress(std::vector<VelmarUpdateMessage> messages, const Address<VelmarUpdateMessage>& registry,
                     const RuntimeHandle& executor);

/// Registers a video information object as a new task and returns its id;
/// `fallback_url` serves when the object names no URL of its own.
std::string register_entry(const boost::json::object& info, std::string_view fallback_url,
                           const Address<VelmarUpdateMessage>& registry,
                           const RuntimeHandle& executor);

/// How a job ended, for whoever controls it.
struct JobEnd {
  enum class How {
    no_output_folder,  ///< ./out could not be created
    not_started,       ///< yt-dlp could not be started
    exited,            ///< yt-dlp ran and was waited for: see wait_status
    wait_failed,       ///< waiting for yt-dlp failed
    crashed,           ///< the job itself failed unexpectedly
  };
  How how = How::exited;
  int wait_status = 0;      ///< as waitpid reports it, for `exited`
  int error_code = 0;       ///< the system's error number, when there is one
  std::string error;        ///< the system's error text, for the other kinds
  std::string stderr_text;  ///< the end (the newest 1 MiB) of what yt-dlp wrote on standard error
};

/// What a controlled job adds to the plain one, and what it reports on the
/// job's own thread. Every member is optional.
struct JobHooks {
  /// Arguments of the chosen options, after the preset's.
  std::vector<std::string> option_arguments;
  /// The output template; a folder below ./out for a playlist of its own.
  std::string output_template = std::string(kOutputTemplate);
  /// Set for a run after the job's first: it continues what is on disk.
  std::optional<ResumedRun> resumed;
  /// When set, yt-dlp leads a process group of its own, registered here.
  std::shared_ptr<JobProcess> process;
  /// Each console line the job writes, as written.
  std::function<void(std::string_view)> console;
  /// yt-dlp's standard error, piece by piece as it comes.
  std::function<void(std::string_view)> standard_error;
  /// Every message the job sends to the registry, as sent.
  std::function<void(const VelmarUpdateMessage&)> sent;
  /// Each video information object, as its task is registered.
  std::function<void(const boost::json::object&)> video;
  /// Last: how the job ended (after its console line and notification).
  std::function<void(const JobEnd&)> ended;
};

/// Runs the whole job on the calling thread; failures end up on the console
/// and in the registry, never with the caller.
void download(std::string url, std::optional<std::string> preset,
              Address<VelmarUpdateMessage> registry, RuntimeHandle executor);

/// The same job with the desktop notification replaced.
void download(std::string url, std::optional<std::string> preset,
              Address<VelmarUpdateMessage> registry, RuntimeHandle executor,
              Notifier& notifier);

/// The same job, controlled through `hooks`.
void download(std::string url, std::optional<std::string> preset,
              Address<VelmarUpdateMessage> registry, RuntimeHandle executor,
              Notifier& notifier, const JobHooks& hooks);

}  // namespace velmar
