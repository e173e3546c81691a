#include "downloader/probe_service.h"

#include "base/text_forms.h"
#include "downloader/command_line.h"
#include "downloader/job_process.h"
#include "downloader/probe.h"
#include "downloader/process.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/json/parse.hpp>

#include <atomic>
#include <future>
#include <system_error>

namespace velmar {

namespace {

// A flat playlist of thousands of entries is a few MB; more than this is
// not an answer worth reading.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;

ProbeOutcome failed(std::string text) { return {ProbeOutcome::Kind::failed, std::move(text), std::nullopt}; }

// Runs yt-dlp once on the calling thread.
ProbeOutcome run_probe(const std::string& url, const std::optional<std::string>& cookies_from, JobProcess& process) {
  auto started = spawn_piped(kYtdlpProgram, probe_arguments(url, cookies_from), SpawnOptions{.own_process_group = true});
  if (auto* ec = std::get_if<std::error_code>(&started)) return failed("Cannot start yt-dlp: " + os_error_text(ec->value()));
  Child& child = std::get<Child>(started);
  process.attach(child.pid());
  std::string answer;
  std::string line;
  while (child.read_line(line)) {
    answer += line;
    answer += '\n';
    if (answer.size() > kMaxAnswerBytes) {
      process.request_kill();
      break;
    }
  }
  auto finished = child.wait([&process](pid_t pid) { process.before_reap(pid); });
  if (auto* ec = std::get_if<std::error_code>(&finished)) return failed("Cannot run yt-dlp: " + os_error_text(ec->value()));
  const auto& exit = std::get<ChildExit>(finished);
  if (!exit.success()) {
    std::string reason = failure_reason(exit.stderr_text);
    if (reason.empty()) reason = "yt-dlp could not look inside this link.";
    return {ProbeOutcome::Kind::refused, std::move(reason), hint_for_failure(exit.stderr_text)};
  }
  boost::json::parse_options options;
  options.max_depth = 256;  // full information objects nest deeply
  boost::system::error_code ec;
  const auto document = boost::json::parse(answer, ec, {}, options);
  if (ec || !document.is_object()) return failed("yt-dlp's answer could not be read.");
  return {ProbeOutcome::Kind::summary, probe_summary_json(summarize_probe(document)), std::nullopt};
}

}  // namespace

struct ProbeService::Probe {
  Key key;
  std::string url;
  std::optional<std::string> cookies_from;
  std::function<void(ProbeOutcome)> done;
  std::shared_ptr<JobProcess> process = std::make_shared<JobProcess>();
  std::unique_ptr<boost::asio::steady_timer> timer;
  // Set by the caller's thread before the kill, so that the end the kill
  // brings about is never taken for an answer.
  std::atomic<bool> abandoned{false};
  bool timed_out = false;
  bool running = false;
};

ProbeService::ProbeService(Settings settings) : settings_(settings), runtime_(std::make_shared<Runtime>()) {}

ProbeService::~ProbeService() {
  runtime_->context().stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
}

std::shared_ptr<ProbeService> ProbeService::start(Settings settings) {
  auto service = std::make_shared<ProbeService>(settings);
  service->thread_ = std::thread([runtime = service->runtime_] {
    auto work = boost::asio::make_work_guard(runtime->context());
    runtime->run("the link prober");
  });
  return service;
}

std::function<void()> ProbeService::probe(std::string url, std::optional<std::string> cookies_from,
                                          std::function<void(ProbeOutcome)> done) {
  auto probe = std::make_shared<Probe>();
  probe->key = {url, cookies_from.value_or("")};
  probe->url = std::move(url);
  probe->cookies_from = std::move(cookies_from);
  probe->done = std::move(done);
  const std::weak_ptr<ProbeService> weak = weak_from_this();
  boost::asio::post(runtime_->context(), [weak, probe] {
    if (auto self = weak.lock()) self->ask(probe);
  });
  return [weak, probe, handle = RuntimeHandle(runtime_)] {
    probe->abandoned = true;
    probe->process->request_kill();  // at once, whatever the service's thread is doing
    handle.post([weak, probe] {
      if (auto self = weak.lock()) self->abandon(probe);
    });
  };
}

std::optional<std::string> ProbeService::playlist_title(const std::string& url,
                                                       const std::optional<std::string>& cookies_from) {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  auto abandon = probe(url, cookies_from, [answer](ProbeOutcome outcome) {
    std::optional<std::string> title;
    boost::system::error_code ec;
    const auto summary = boost::json::parse(outcome.text, ec);
    if (outcome.kind == ProbeOutcome::Kind::summary && !ec && summary.is_object()) {
      const auto& object = summary.get_object();
      const auto* kind = object.if_contains("kind");
      const auto* name = object.if_contains("title");
      if (kind && kind->is_string() && kind->get_string() == "playlist" && name && name->is_string())
        title = std::string(name->get_string());
    }
    answer->set_value(std::move(title));
  });
  // The probe has its own time limit; this only guards against a service gone.
  if (future.wait_for(settings_.time_limit + std::chrono::seconds(10)) != std::future_status::ready) {
    abandon();
    return std::nullopt;
  }
  return future.get();
}

void ProbeService::counts(std::function<void(std::size_t, std::size_t)> done) {
  boost::asio::post(runtime_->context(), [weak = weak_from_this(), done = std::move(done)] {
    if (auto self = weak.lock()) done(self->waiting_.size(), self->running_);
  });
}

void ProbeService::ask(std::shared_ptr<Probe> probe) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(remembered_, [&](const auto& entry) { return now - entry.second.first >= settings_.remembered_for; });
  if (auto it = remembered_.find(probe->key); it != remembered_.end()) {
    return probe->done({ProbeOutcome::Kind::summary, it->second.second, std::nullopt});
  }
  waiting_.push_back(std::move(probe));
  start_waiting();
}

void ProbeService::start_waiting() {
  while (running_ < settings_.at_once && !waiting_.empty()) {
    auto probe = std::move(waiting_.front());
    waiting_.pop_front();
    if (!probe->abandoned) run(std::move(probe));
  }
}

void ProbeService::run(std::shared_ptr<Probe> probe) {
  ++running_;
  probe->running = true;
  probe->timer = std::make_unique<boost::asio::steady_timer>(runtime_->context(), settings_.time_limit);
  probe->timer->async_wait([probe](boost::system::error_code ec) {
    if (ec) return;
    probe->timed_out = true;
    probe->process->request_kill();
  });
  const std::weak_ptr<ProbeService> weak = weak_from_this();
  try {
    std::thread([weak, probe, handle = RuntimeHandle(runtime_)] {
      ProbeOutcome outcome = run_probe(probe->url, probe->cookies_from, *probe->process);
      handle.post([weak, probe, outcome = std::move(outcome)]() mutable {
        if (auto self = weak.lock()) self->finished(probe, std::move(outcome));
      });
    }).detach();
  } catch (const std::system_error& e) {
    finished(probe, failed(std::string("Cannot start the probe: ") + e.what()));
  }
}

void ProbeService::finished(const std::shared_ptr<Probe>& probe, ProbeOutcome outcome) {
  --running_;
  probe->running = false;
  probe->timer.reset();
  if (!probe->abandoned) {
    if (probe->timed_out) {
      outcome = {ProbeOutcome::Kind::timed_out,
                 "yt-dlp took more than " + std::to_string(settings_.time_limit.count() / 1000) +
                     " seconds to look inside this link. Try again, or download it without choosing.",
                 std::nullopt};
    } else if (outcome.kind == ProbeOutcome::Kind::summary) {
      remembered_[probe->key] = {std::chrono::steady_clock::now(), outcome.text};
    }
    probe->done(std::move(outcome));
  }
  start_waiting();
}

void ProbeService::abandon(const std::shared_ptr<Probe>& probe) {
  std::erase(waiting_, probe);
}

}  // namespace velmar
