/*
 * Runs yt-dlp probes for links, at most Settings::at_once together, and keeps recent summaries in
 * memory. probe() posts each request to the service's own thread; ask answers it from remembered_
 * or queues it in waiting_, start_waiting hands queued probes to run, and run starts a detached
 * thread that calls run_probe and posts the outcome back to finished. waiting_, running_ and
 * remembered_ are touched only on the service's thread. closed_ and live_ (under live_mutex_) are
 * reachable from any thread, so close_now and a probe's abandon function can kill processes at
 * once. finished skips done for an abandoned probe.
 */
#include "downloader/probe_service.h"

#include "base/text_forms.h"
#include "downloader/command_line.h"
#include "downloader/job_process.h"
#include "downloader/probe.h"
#include "downloader/process.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <system_error>

namespace velmar {

namespace {

// A flat playlist of thousands of entries is a few MB; more than this is
// not an answer worth reading.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;

ProbeOutcome failed(std::string text) { return {ProbeOutcome::Kind::failed, std::move(text), std::nullopt}; }

ProbeOutcome closing() { return failed("Velmar is closing."); }

// Runs yt-dlp once on the calling thread.
ProbeOutcome run_probe(const std::string& url, const std::optional<std::string>& cookies_from, JobProcess& process) {
  // Nothing starts once the probe was stopped (abandoned, or the program closing).
  auto started = process.start([&] {
    // max_line_bytes equals the whole cap, so next_line reports too_long for a longer line instead
    // of buffering it.
    return spawn_piped(kYtdlpProgram, probe_arguments(url, cookies_from),
                       SpawnOptions{.own_process_group = true, .max_line_bytes = kMaxAnswerBytes});
  });
  if (auto* ec = std::get_if<std::error_code>(&started)) return failed("Cannot start yt-dlp: " + os_error_text(ec->value()));
  Child& child = std::get<Child>(started);
  std::string answer;
  std::string line;
  bool too_large = false;
  // The cap holds while reading: a line over it is never collected whole.
  for (LineRead got; (got = child.next_line(line)) != LineRead::end;) {
    // The +1 counts the newline appended below: an answer of 60 MiB plus a 5 MiB line stops the
    // read.
    too_large = got == LineRead::too_long || answer.size() + line.size() + 1 > kMaxAnswerBytes;
    if (too_large) break;
    answer += line;
    answer += '\n';
  }
  // The buffers are freed and yt-dlp killed, yet it is still waited for below so the child is
  // reaped.
  if (too_large) {
    answer = {};
    line = {};
    process.request_kill();
  }
  // wait calls before_reap with the pid while the child has exited but is not yet reaped, so the
  // pid cannot be reused meanwhile.
  auto finished = child.wait([&process](pid_t pid) { process.before_reap(pid); });
  // Checked before the exit status, since the kill makes yt-dlp fail as well.
  if (too_large) return failed("yt-dlp's answer was larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MiB.");
  if (auto* ec = std::get_if<std::error_code>(&finished)) return failed("Cannot run yt-dlp: " + os_error_text(ec->value()));
  const auto& exit = std::get<ChildExit>(finished);
  // A failing yt-dlp counts as a refusal, its reason and hint taken from stderr, with a fixed text
  // when stderr gives no reason.
  if (!exit.success()) {
    std::string reason = failure_reason(exit.stderr_text);
    if (reason.empty()) reason = "yt-dlp could not look inside this link.";
    return {ProbeOutcome::Kind::refused, std::move(reason), hint_for_failure(exit.stderr_text)};
  }
  boost::json::parse_options options;
  options.max_depth = 256;  // full information objects nest deeply
  boost::system::error_code ec;
  const auto document = boost::json::parse(answer, ec, {}, options);
  // A document that parses but is not an object is also treated as unreadable.
  if (ec || !document.is_object()) return failed("yt-dlp's answer could not be read.");
  return {ProbeOutcome::Kind::summary, probe_summary_json(summarize_probe(document)), std::nullopt};
}

}  // namespace

// Shared by the service's thread, the probe's worker thread and the function probe() returns.
struct ProbeService::Probe {
  Key key;
  std::string url;
  std::optional<std::string> cookies_from;
  std::function<void(ProbeOutcome)> done;
  // Shared with live_, so close_now can kill it without the Probe.
  std::shared_ptr<JobProcess> process = std::make_shared<JobProcess>();
  std::unique_ptr<boost::asio::steady_timer> timer;
  // Set by the caller's thread before the kill, so that the end the kill
  // brings about is never taken for an answer.
  std::atomic<bool> abandoned{false};
  // List iterators stay valid while other elements come and go, so finished can erase exactly this
  // one.
  std::list<std::shared_ptr<JobProcess>>::iterator live;  // in live_ while running
  bool timed_out = false;
  bool running = false;
};

ProbeService::ProbeService(Settings settings) : settings_(settings), runtime_(std::make_shared<Runtime>()) {}

// If the last reference drops on the service's own thread, joining would wait on itself, so the
// thread is detached.
ProbeService::~ProbeService() {
  runtime_->context().stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
}

// The work guard keeps run from returning while no probe is queued; the lambda holds its own
// reference to the Runtime.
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
  // Together with the link, the browser is part of the memory's key, so the same link with other
  // cookies is probed again.
  probe->key = {url, cookies_from.value_or("")};
  probe->url = std::move(url);
  probe->cookies_from = std::move(cookies_from);
  probe->done = std::move(done);
  const std::weak_ptr<ProbeService> weak = weak_from_this();
  // The weak pointer lets a request posted after the service is gone be dropped.
  boost::asio::post(runtime_->context(), [weak, probe] {
    if (auto self = weak.lock()) self->ask(probe);
  });
  // Setting abandoned and killing happen on the caller's thread before anything is posted, so the
  // stop takes effect even while the service's thread is busy.
  return [weak, probe, handle = RuntimeHandle(runtime_)] {
    probe->abandoned = true;
    probe->process->request_kill();  // at once, whatever the service's thread is doing
    handle.post([weak, probe] {
      if (auto self = weak.lock()) self->abandon(probe);
    });
  };
}

// Blocks the calling thread on a condition variable until done runs, the stop is requested or the
// deadline passes.
std::optional<std::string> ProbeService::playlist_title(const std::string& url,
                                                       const std::optional<std::string>& cookies_from,
                                                       std::stop_token stop) {
  if (closed_ || stop.stop_requested()) return std::nullopt;
  struct Answer {
    std::mutex mutex;
    std::condition_variable_any given;
    // The outer optional says an answer came; the inner one is the title, nullopt for a video or a
    // failure.
    std::optional<std::optional<std::string>> title;
  };
  auto answer = std::make_shared<Answer>();
  auto abandon = probe(url, cookies_from, [answer](ProbeOutcome outcome) {
    std::optional<std::string> title;
    boost::system::error_code ec;
    const auto summary = boost::json::parse(outcome.text, ec);
    // A title is taken only from a summary whose kind is "playlist" and whose title is a string.
    if (outcome.kind == ProbeOutcome::Kind::summary && !ec && summary.is_object()) {
      const auto& object = summary.get_object();
      const auto* kind = object.if_contains("kind");
      const auto* name = object.if_contains("title");
      if (kind && kind->is_string() && kind->get_string() == "playlist" && name && name->is_string())
        title = std::string(name->get_string());
    }
    std::lock_guard lock(answer->mutex);
    answer->title = std::move(title);
    answer->given.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  // A stop (the job was cancelled) ends the wait at once. The probe has its
  // own time limit; the deadline only guards against a service gone.
  if (!answer->given.wait_for(lock, stop, settings_.time_limit + std::chrono::seconds(10),
                              [&] { return answer->title.has_value(); })) {
    lock.unlock();
    // Kills yt-dlp and drops the probe from the queue; finished will then skip done.
    abandon();
    return std::nullopt;
  }
  return *answer->title;
}

void ProbeService::close_now() {
  {
    // From this thread and at once: the service's thread may be slow to come to it.
    std::lock_guard lock(live_mutex_);
    // Under the lock, so run either sees closed_ or has already put its process in live_ for the
    // loop below.
    closed_ = true;
    for (const auto& process : live_) process->request_kill();
  }
  // Queued probes are answered here; running ones are answered as closing in finished when their
  // yt-dlp ends.
  boost::asio::post(runtime_->context(), [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    for (auto& probe : std::exchange(self->waiting_, {}))
      if (!probe->abandoned) probe->done(closing());
  });
}

void ProbeService::counts(std::function<void(std::size_t, std::size_t)> done) {
  boost::asio::post(runtime_->context(), [weak = weak_from_this(), done = std::move(done)] {
    if (auto self = weak.lock()) done(self->waiting_.size(), self->running_);
  });
}

void ProbeService::ask(std::shared_ptr<Probe> probe) {
  // Once closed, each request is answered at once without touching the queue.
  if (closed_) return probe->done(closing());
  forget_old();
  // Expired entries are dropped first, so a hit is never older than remembered_for.
  if (auto it = remembered_.find(probe->key); it != remembered_.end()) {
    return probe->done({ProbeOutcome::Kind::summary, it->second.summary, std::nullopt});
  }
  waiting_.push_back(std::move(probe));
  start_waiting();
}

void ProbeService::forget_old() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(remembered_, [&](const auto& entry) {
    // An entry exactly remembered_for old already counts as old.
    const bool old = now - entry.second.at >= settings_.remembered_for;
    if (old) remembered_bytes_ -= entry.second.summary.size();
    return old;
  });
}

void ProbeService::remember(const Key& key, const std::string& summary) {
  // A summary over the whole byte budget is never stored, and at_most 0 turns memory off.
  if (summary.size() > settings_.remembered_bytes || settings_.remembered_at_most == 0) return;
  forget_old();
  // An earlier entry for the same key is removed first, so its bytes are not counted twice.
  if (auto it = remembered_.find(key); it != remembered_.end()) {
    remembered_bytes_ -= it->second.summary.size();
    remembered_.erase(it);
  }
  // Evicts the oldest entry until both limits fit: with at_most 64 and 64 entries stored, one
  // goes.
  while (!remembered_.empty() && (remembered_.size() >= settings_.remembered_at_most ||
                                  remembered_bytes_ + summary.size() > settings_.remembered_bytes)) {
    auto oldest = std::min_element(remembered_.begin(), remembered_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    remembered_bytes_ -= oldest->second.summary.size();
    remembered_.erase(oldest);
  }
  remembered_bytes_ += summary.size();
  remembered_[key] = {std::chrono::steady_clock::now(), summary};
}

void ProbeService::start_waiting() {
  while (running_ < settings_.at_once && !waiting_.empty()) {
    auto probe = std::move(waiting_.front());
    waiting_.pop_front();
    // Abandoned probes are popped without running and take no slot.
    if (!probe->abandoned) run(std::move(probe));
  }
}

void ProbeService::run(std::shared_ptr<Probe> probe) {
  {
    // Either close_now finds this probe's process here, or the probe sees it closed.
    std::lock_guard lock(live_mutex_);
    // Checked under the lock, so close_now cannot miss a process added after its loop.
    if (closed_) return probe->done(closing());
    probe->live = live_.insert(live_.end(), probe->process);
  }
  // Counted before the thread starts, so the decrement in finished matches even when the thread
  // cannot be created.
  ++running_;
  probe->running = true;
  probe->timer = std::make_unique<boost::asio::steady_timer>(runtime_->context(), settings_.time_limit);
  // Destroying the timer in finished cancels the wait with an error, so a probe that ended in time
  // is never marked timed out.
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
    // Called directly here so the slot and live_ entry are released as on any other end.
    finished(probe, failed(std::string("Cannot start the probe: ") + e.what()));
  }
}

void ProbeService::finished(const std::shared_ptr<Probe>& probe, ProbeOutcome outcome) {
  --running_;
  probe->running = false;
  probe->timer.reset();
  {
    std::lock_guard lock(live_mutex_);
    live_.erase(probe->live);
  }
  if (!probe->abandoned) {
    // A close or a timeout replaces yt-dlp's own outcome, which the kill made a failure.
    if (closed_) {
      outcome = closing();
    } else if (probe->timed_out) {
      outcome = {ProbeOutcome::Kind::timed_out,
                 "yt-dlp took more than " + std::to_string(settings_.time_limit.count() / 1000) +
                     " seconds to look inside this link. Try again, or download it without choosing.",
                 std::nullopt};
    } else if (outcome.kind == ProbeOutcome::Kind::summary) {
      // Only summaries are remembered; refusals and failures are probed again next time.
      remember(probe->key, outcome.text);
    }
    probe->done(std::move(outcome));
  }
  // Fills the slot this probe freed.
  start_waiting();
}

void ProbeService::abandon(const std::shared_ptr<Probe>& probe) {
  // Only a queued probe is removed here; a running one ends through its kill, and finished then
  // skips its done.
  std::erase(waiting_, probe);
}

}  // namespace velmar
