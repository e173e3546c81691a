#pragma once
// What the routes may ask of the jobs: the board implements it; tests fake it.
// Every answer comes through its callback, on whatever thread the
// implementation runs it.
#include "actor/address.h"
#include "actor/runtime.h"
#include "downloader/download_options.h"
#include "journal/job_record.h"
#include "journal/journal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmar {

/// The job list that pages watch: all queued, running and paused jobs and
/// the newest ended ones, as `{"jobs":[…]}`.
struct JobsFrame {
  std::shared_ptr<const std::string> json;
};

/// A download asked for.
struct JobSubmission {
  std::string url;
  std::optional<std::string> preset;
  DownloadOptions options;
  std::optional<std::int64_t> retry_of;
  /// The server worker whose runtime delivers the job's task messages.
  RuntimeHandle reporter;
};

/// How a command on an existing job went; `not_recorded`: the journal could
/// not keep the new job it needed, so nothing started.
enum class JobCommand { done, not_found, conflict, not_recorded };

/// A new job as recorded, or why the journal could not record it (nothing
/// started then, and no id was handed out).
using JobRecorded = std::variant<JobRecord, std::string>;

class JobControl {
 public:
  virtual ~JobControl() = default;

  /// Records the job (durably, before `done` runs), then starts or queues it.
  virtual void submit(JobSubmission submission, std::function<void(JobRecorded)> done) = 0;
  virtual void get(std::int64_t id, std::function<void(std::optional<JobRecord>)> done) = 0;
  /// Newest first; `before` pages back.
  virtual void list(int limit, std::optional<std::int64_t> before,
                    std::function<void(std::vector<JobRecord>)> done) = 0;
  virtual void log(std::int64_t id, std::function<void(std::optional<std::string>)> done) = 0;
  /// Stops a queued, running or paused job (a paused job's partial files go
  /// too); conflict once it has ended.
  virtual void cancel(std::int64_t id, std::function<void(JobCommand, std::optional<JobRecord>)> done) = 0;
  /// Pauses a queued job (it does not start) or a running one (stopped as a
  /// cancel stops it, its partial files kept); conflict in any other state.
  virtual void pause(std::int64_t id, std::function<void(JobCommand, std::optional<JobRecord>)> done) = 0;
  /// Queues a paused, interrupted or failed job again, as the same job, to
  /// continue from what is on disk; conflict in any other state.
  virtual void resume(std::int64_t id, RuntimeHandle reporter,
                      std::function<void(JobCommand, std::optional<JobRecord>)> done) = 0;
  /// A new job like an ended one; conflict while it is queued or running.
  /// With `not_recorded`, the text says why.
  virtual void retry(std::int64_t id, RuntimeHandle reporter,
                     std::function<void(JobCommand, std::optional<JobRecord>, std::string)> done) = 0;
  /// Forgets an ended or paused job; its finished files stay, and the
  /// partial files of a paused, interrupted or failed one go, since nothing
  /// can resume them any more. Conflict while it is queued or running.
  virtual void remove(std::int64_t id, std::function<void(JobCommand)> done) = 0;
  /// Removes each of the ended jobs (succeeded, failed, cancelled,
  /// interrupted) among `ids` as `remove` does; any other id is skipped.
  /// `done` gets the ids removed, in the order given.
  virtual void forget(std::vector<std::int64_t> ids, std::function<void(std::vector<std::int64_t>)> done) = 0;
  virtual void settings(std::function<void(JobSettings)> done) = 0;
  /// Applies the settings the change names; `done` gets all of them.
  virtual void change_settings(JobSettingsChange change, std::function<void(JobSettings)> done) = 0;
  /// `watcher` gets the current job list at once and every later one.
  virtual void watch(Address<JobsFrame> watcher) = 0;
};

}  // namespace velmar
