#pragma once
// Looking inside a link before downloading it: yt-dlp -J --flat-playlist,
// at most a few at a time, each stopped after a time limit or when its asker
// goes away, and a link asked for again soon answered from memory.
#include "actor/runtime.h"
#include "downloader/error_hint.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace velmar {

class JobProcess;

/// How a probe went.
struct ProbeOutcome {
  enum class Kind {
    summary,    ///< `text` is the summary's JSON
    refused,    ///< yt-dlp refused the link: `text` is its reason, `hint` what to do
    timed_out,  ///< stopped after the time limit
    failed,     ///< yt-dlp could not be run, or its answer read: `text` says why
  };
  Kind kind = Kind::failed;
  std::string text;
  std::optional<ErrorHint> hint;
};

class ProbeService : public std::enable_shared_from_this<ProbeService> {
 public:
  struct Settings {
    std::chrono::milliseconds time_limit{60'000};
    std::size_t at_once = 2;
    std::chrono::milliseconds remembered_for{10 * 60'000};
    std::size_t remembered_at_most = 64;              ///< summaries remembered at once (the newest)
    std::size_t remembered_bytes = 16 * 1024 * 1024;  ///< their size at most, together
  };

  /// Starts the service's own thread.
  static std::shared_ptr<ProbeService> start(Settings settings);
  static std::shared_ptr<ProbeService> start() { return start(Settings{}); }

  explicit ProbeService(Settings settings);
  ~ProbeService();
  ProbeService(const ProbeService&) = delete;
  ProbeService& operator=(const ProbeService&) = delete;

  /// Probes `url` and calls `done` once, on the service's thread, unless the
  /// returned function is called first (from any thread): that abandons the
  /// probe and stops its yt-dlp.
  std::function<void()> probe(std::string url, std::optional<std::string> cookies_from,
                              std::function<void(ProbeOutcome)> done);

  /// For a job's own thread (never the service's): the title of the
  /// playlist that `url` holds; nullopt for a single video or a failure.
  /// A stop on `stop` abandons the probe and returns nullopt at once.
  std::optional<std::string> playlist_title(const std::string& url, const std::optional<std::string>& cookies_from,
                                            std::stop_token stop = {});

  /// The program is ending (any thread): every running probe's yt-dlp is
  /// killed now, and no probe starts after; those asked are answered failed.
  void close_now();

  /// Probes waiting for a free slot and running now (for tests).
  void counts(std::function<void(std::size_t waiting, std::size_t running)> done);

 private:
  struct Probe;
  using Key = std::pair<std::string, std::string>;  // the link, the browser ("" for none)

  void ask(std::shared_ptr<Probe> probe);
  void start_waiting();
  void run(std::shared_ptr<Probe> probe);
  void finished(const std::shared_ptr<Probe>& probe, ProbeOutcome outcome);
  void abandon(const std::shared_ptr<Probe>& probe);
  void forget_old();
  void remember(const Key& key, const std::string& summary);

  Settings settings_;
  std::shared_ptr<Runtime> runtime_;
  std::thread thread_;

  // On the service's thread only.
  std::deque<std::shared_ptr<Probe>> waiting_;
  std::size_t running_ = 0;
  struct Remembered {
    std::chrono::steady_clock::time_point at;
    std::string summary;
  };
  std::map<Key, Remembered> remembered_;
  std::size_t remembered_bytes_ = 0;  // of the summaries in remembered_

  // Any thread: what close_now must reach even when the service's thread is busy.
  std::atomic<bool> closed_{false};
  std::mutex live_mutex_;
  std::list<std::shared_ptr<JobProcess>> live_;  // the running probes' processes
};

}  // namespace velmar
