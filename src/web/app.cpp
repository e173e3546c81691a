/*
 * Builds one Application per worker from the shared AppData and that worker's own static mounts.
 * The constructor wires everything into an Endpoints table, and dispatch routes ordinary requests
 * through that table. decide hands each request head to dispatch. Once the dispatcher has allowed
 * a WebSocket upgrade, upgrade picks the session type by path. make_app_factory captures the
 * shared data once and builds an Application for each worker handle it is given.
 */
#include "web/app.h"

#include "downloader/cookie_browsers.h"
#include "web/desktop_open.h"
#include "web/handlers.h"
#include "web/routes.h"
#include "web/live/jobs_session.h"
#include "web/live/paced_session.h"
#include "web/live/ws_session.h"

namespace velmar {

Application::Application(std::shared_ptr<const AppData> data, RuntimeHandle worker)
    : data_(std::move(data)),
      worker_(std::move(worker)),
      preview_("./out", /*content_disposition=*/false),
      // The page's own files change only when the program is upgraded.
      static_files_("./static", /*content_disposition=*/true, /*keep_files=*/true) {
  // The table holds raw pointers to the mounts and a lambda that captures this, so it stays valid
  // only while this Application lives.
  endpoints_.preview = &preview_;
  endpoints_.static_files = &static_files_;
  endpoints_.download = [this](DownloadRequest request) {
    return download_handler(std::move(request), *data_->jobs, worker_);
  };
  endpoints_.jobs = data_->jobs.get();
  endpoints_.worker = worker_;
  // Without a prober the probe endpoint stays empty, and the dispatcher then answers the probe
  // route with 404.
  if (data_->prober) {
    endpoints_.probe = [prober = data_->prober](std::string url, std::optional<std::string> cookies,
                                                std::function<void(ProbeOutcome)> done) {
      return prober->probe(std::move(url), std::move(cookies), std::move(done));
    };
  }
  endpoints_.cookie_browsers = [] { return installed_cookie_browsers(); };
  endpoints_.open_directory = open_directory;
  endpoints_.lossless_cut = lossless_cut;
  endpoints_.desktop = DesktopActions{"./out", run_desktop_call, open_with_default_application,
                                     show_in_file_manager, lossless_cut_installed};
  fanout_ = TableFanout::start(data_->broker, worker_);
}

Decision Application::decide(const RequestHead& request) { return dispatch(request, endpoints_); }

void Application::upgrade(TcpSocket stream, UpgradeRequest request, Worker& worker,
                          ConnectionPermit permit) {
  const std::string path = routing_path(request.target());
  // Any upgrade path other than these two falls through to ws_index and the general table feed.
  if (path == "/jobs/ws")
    return jobs_ws_index(std::move(stream), std::move(request), worker, worker_, *data_->jobs, std::move(permit));
  if (path == "/ws/paced")
    return paced_ws_index(std::move(stream), std::move(request), worker, UpdateFeed{data_->broker, fanout_},
                          std::move(permit));
  ws_index(std::move(stream), std::move(request), worker, UpdateFeed{data_->broker, fanout_}, std::move(permit));
}

ServiceFactory make_app_factory(std::shared_ptr<const AppData> data) {
  return [data = std::move(data)](RuntimeHandle worker) -> std::unique_ptr<Service> {
    return std::make_unique<Application>(data, std::move(worker));
  };
}

}  // namespace velmar
