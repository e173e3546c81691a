#include "startup/backend.h"

#include "downloader/job_board.h"
#include "web/app.h"
#include "web/server_address.h"
#include "base/console.h"
#include "registry/registry.h"
#include "base/text_forms.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

namespace velmar {

namespace {
constexpr const char* kJournalFolder = "./.velmar";
}  // namespace

void run_backend(const std::shared_ptr<Runtime>& backend, StartupSender& sender, CloseHook& on_close,
                 std::function<void(std::error_code)> done) {
  print_line("Starting the backend.");
  auto broker = std::make_shared<Broker>(RuntimeHandle(backend));
  auto registry = VelmarState::start(backend, broker);
  auto prober = ProbeService::start();
  JobBoard::Settings job_settings;
  job_settings.playlist_title = [prober](const std::string& url, const std::optional<std::string>& cookies,
                                        std::stop_token stop) {
    return prober->playlist_title(url, cookies, std::move(stop));
  };
  // The jobs come after the bind: opening the journal marks the jobs it
  // finds unfinished as interrupted, and a second copy in the same working
  // folder, which cannot bind, must not do that to the first copy's jobs.
  // The workers, the only readers of the data, start with `run`.
  auto data = std::make_shared<AppData>(AppData{registry->address(), broker, nullptr, prober});

  ServerSettings settings;
  settings.address = kServerAddress;
  settings.port = kServerPort;
  auto bound = HttpServer::bind(make_app_factory(data), settings, backend);
  if (auto* ec = std::get_if<std::error_code>(&bound)) {
    boost::asio::post(backend->context(), [done, ec = *ec] { done(ec); });
    return;
  }
  auto server = std::get<std::shared_ptr<HttpServer>>(std::move(bound));
  // The history of jobs lives beside ./out, so a working folder keeps its own.
  auto jobs = JobBoard::start(kJournalFolder, registry->address(), std::move(job_settings));
  // The probes first: a job waiting for its playlist's title then returns at once.
  on_close.set([jobs, prober] {
    prober->close_now();
    jobs->close_now();
  });
  data->jobs = jobs;
  sender.send(server->handle());  // a receiver that is gone is no reason to stop
  // The completion keeps the registry and broker alive as long as the server runs.
  server->run([server, registry, broker, done](std::error_code ec) { done(ec); });
}

void backend_thread(StartupSender sender, std::shared_ptr<CloseHook> on_close) {
  auto backend = std::make_shared<Runtime>();
  auto keep_running = boost::asio::make_work_guard(backend->context());
  std::error_code result;
  run_backend(backend, sender, *on_close, [&](std::error_code ec) {
    result = ec;
    backend->context().stop();
  });
  backend->run("the backend");
  if (result) print_error_line("Failed to start the backend: " + error_diagnostic(result));
  sender.release();
}

}  // namespace velmar
