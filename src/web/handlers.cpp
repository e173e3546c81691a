#include "web/handlers.h"

#include "downloader/process.h"
#include "web/json/json_answer.h"

#include <filesystem>
#include <system_error>

namespace velmar {

Answer download_handler(DownloadRequest request, JobControl& jobs, const RuntimeHandle& worker) {
  return Defer{[&jobs, worker, request = std::move(request)](Responder respond) mutable {
    jobs.submit(JobSubmission{std::move(request.video_url), std::move(request.preset), {}, std::nullopt, worker},
                [respond](const JobRecorded& recorded) {
                  // A job the journal could not keep never starts: saying 200
                  // would promise a download that will not happen.
                  if (const auto* why = std::get_if<std::string>(&recorded))
                    return respond(json_error(http::status::service_unavailable, *why));
                  // A job whose thread could not be started has already failed.
                  const bool started = std::get<JobRecord>(recorded).state != JobState::failed;
                  respond(make_reply(started ? http::status::ok : http::status::internal_server_error));
                });
  }};
}

Reply open_directory() {
  (void)spawn_detached("xdg-open", {"./out"});  // a missing opener goes unnoticed
  return make_reply(http::status::ok);
}

bool stays_inside_output_folder(std::string_view file) {
  const std::filesystem::path path(file);
  if (path.is_absolute()) return false;
  int depth = 0;
  for (const auto& part : path) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

Reply lossless_cut(const LosslessCutArgs& args) {
  // The name comes from a client: it may only point into ./out.
  if (!stays_inside_output_folder(args.file))
    return text_reply(http::status::bad_request, "The file must be a path inside the output folder.");
  const std::string path = (std::filesystem::path("out") / args.file).string();
  if (path.find('\0') != std::string::npos) return make_reply(http::status::internal_server_error);
  if (std::holds_alternative<std::error_code>(spawn_detached("losslesscut", {path})))
    return make_reply(http::status::internal_server_error);
  return make_reply(http::status::ok);
}

}  // namespace velmar
