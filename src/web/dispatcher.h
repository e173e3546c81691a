#pragma once
// What a request gets, decided from its head: the cross-origin policy, then
// the route table. Pure: the endpoints' effects are behind functions.
#include "downloader/download_request.h"
#include "downloader/job_control.h"
#include "http/service.h"
#include "web/desktop_api.h"
#include "web/lossless_cut_args.h"
#include "web/probe_api.h"
#include "web/static_mount.h"

#include <functional>

namespace velmar {

/// Everything a request can reach on one worker.
struct Endpoints {
  const StaticMount* preview = nullptr;
  const StaticMount* static_files = nullptr;
  std::function<Answer(DownloadRequest)> download;
  std::function<Reply()> open_directory;
  std::function<Reply(LosslessCutArgs)> lossless_cut;
  /// The jobs behind the job routes, and the worker that reports new jobs' tasks.
  JobControl* jobs = nullptr;
  RuntimeHandle worker;
  /// Probing a link, and the browsers on this machine to take cookies from.
  ProbeStarter probe;
  std::function<std::vector<std::string>()> cookie_browsers;
  /// Finished videos handed to the desktop, and its programs.
  DesktopActions desktop;
};

/// A Host that does not name this server is refused first. Preflights and
/// refused origins are answered by the policy, then what a browser fetched
/// for another site is refused; every other
/// request is routed, and whatever answers it (a handler run after its body
/// has been read included) gets the cross-origin headers.
Decision dispatch(const RequestHead& request, const Endpoints& endpoints);

}  // namespace velmar
