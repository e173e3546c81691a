#pragma once
// The job routes: list, create, inspect, cancel, pause, resume, retry and remove jobs, and
// the settings. Each answer is decided from the request and completed by the
// job control, which answers on its own thread.
#include "downloader/job_control.h"
#include "http/service.h"
#include "web/routes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmar {

/// The longest URL a new job takes.
inline constexpr std::size_t kMaxJobUrlBytes = 8 * 1024;

/// A new job as a client asked for it, checked.
struct JobRequestBody {
  std::string url;
  std::optional<std::string> preset;
  DownloadOptions options;
};

/// Reads the body of POST /jobs; the error is the message for the client.
std::variant<JobRequestBody, std::string> read_job_request(std::string_view body);

/// Reads the body of POST /jobs/forget: {"ids": [job ids]}.
std::variant<std::vector<std::int64_t>, std::string> read_job_ids(std::string_view body);

/// Reads the body of PUT /settings.
std::variant<JobSettingsChange, std::string> read_job_settings(std::string_view body);

/// The paging of GET /jobs from the request target's query.
struct JobListQuery {
  int limit = 100;
  std::optional<std::int64_t> before;
};
std::variant<JobListQuery, std::string> read_job_list_query(std::string_view target);

/// The decision for a request that matched one of the job routes (all but
/// the WebSocket). `worker` is the runtime that will report new jobs' tasks.
Decision jobs_decision(const RouteMatch& match, const RequestHead& request, JobControl& jobs,
                       const RuntimeHandle& worker);

}  // namespace velmar
