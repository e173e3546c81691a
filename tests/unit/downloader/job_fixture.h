#pragma once
// A download job against a fake yt-dlp: a shell script put first on PATH, run
// in a scratch working directory, with a real registry and broker on a
// backend runtime and a worker runtime as the job's executor. Every table the
// registry broadcasts is recorded.
#include "downloader/job.h"
#include "downloader/notifier.h"
#include "actor/address.h"
#include "actor/broker.h"
#include "registry/registry.h"
#include "registry/table_snapshot.h"
#include "registry/update_message.h"
#include "base/text_forms.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmar::testing_job {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Every table the registry broadcast, in order.
class TableRecorder : public Receiver<UpdateMessage> {
 public:
  void receive(UpdateMessage message) override {
    std::lock_guard lock(mutex_);
    tables_.push_back(message.state->table());
    changed_.notify_all();
  }

  /// Waits until a table holds `marker` and a later one no longer does;
  /// returns every table before the first of them and forgets them all.
  std::optional<std::vector<TaskTable>> take_until(const std::string& marker,
                                                   std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    std::vector<TaskTable>::iterator added;
    const bool seen = changed_.wait_for(lock, timeout, [&] {
      const auto has = [&](const TaskTable& t) { return t.contains(marker); };
      added = std::find_if(tables_.begin(), tables_.end(), has);
      return added != tables_.end() && std::find_if_not(added, tables_.end(), has) != tables_.end();
    });
    if (!seen) return std::nullopt;
    std::vector<TaskTable> before(tables_.begin(), added);
    tables_.clear();
    return before;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TaskTable> tables_;
};

class RecordingNotifier : public Notifier {
 public:
  /// When not empty, every notification fails with this error after it is recorded.
  std::string fails_with;

  void notify_completed(std::string_view url) override {
    {
      std::lock_guard lock(mutex_);
      urls_.emplace_back(url);
    }
    if (!fails_with.empty()) throw std::runtime_error(fails_with);
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

/// What one job did.
struct JobRun {
  bool finished = false;
  std::string console;              // standard output during the job
  std::vector<TaskTable> tables;    // every broadcast caused by the job
  std::vector<std::string> notified;
  std::chrono::milliseconds elapsed{};
  std::string root_id;              // the first table's only task
};

/// `#k` for the task whose id is the root id plus k.
inline std::string relative_id(const std::string& id, const std::string& root) {
  return "#" + std::to_string(std::stoll(id) - std::stoll(root));
}

/// One task as "STATUS progress path" with only the fields set.
inline std::string describe(const VelmarTask& task) {
  std::string out(to_string(task.status));
  if (task.progress) out += " " + format_shortest_double(*task.progress);
  if (task.resultPath) out += " " + *task.resultPath;
  return out;
}

/// A table as "#0 EXTRACTING | #1 DOWNLOADING 0.25", tasks in id order.
inline std::string describe(const TaskTable& table, const std::string& root) {
  std::map<long long, std::string> ordered;
  for (const auto& [id, task] : table)
    ordered[std::stoll(id)] = relative_id(id, root) + " " + describe(task);
  std::string out;
  for (const auto& [n, text] : ordered) out += (out.empty() ? "" : " | ") + text;
  return out;
}

/// The states one task went through, "-" while absent, repeats collapsed.
inline std::vector<std::string> history(const JobRun& run, int k) {
  const std::string id = std::to_string(std::stoll(run.root_id) + k);
  std::vector<std::string> out;
  for (const auto& table : run.tables) {
    auto it = table.find(id);
    std::string state = it == table.end() ? "-" : describe(it->second);
    if (out.empty() || out.back() != state) out.push_back(std::move(state));
  }
  return out;
}

/// The task `#k` of the run's last table.
inline std::optional<VelmarTask> final_task(const JobRun& run, int k) {
  if (run.tables.empty()) return std::nullopt;
  const auto& last = run.tables.back();
  auto it = last.find(std::to_string(std::stoll(run.root_id) + k));
  if (it == last.end()) return std::nullopt;
  return it->second;
}

/// The live (not zombie) processes of a process group, from /proc.
inline std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> members;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // pid (comm) state ppid pgrp …; comm may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z') members.push_back(static_cast<pid_t>(std::stol(entry.path().filename())));
  }
  return members;
}

inline bool process_running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

/// Polls `condition` until it holds; false if it still does not after a
/// minute (far beyond any loaded machine: it only stops a hung test).
template <typename Condition>
bool eventually(Condition&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

/// The process id a fake wrote to `file`, once it is there; 0 if it never
/// is. The shell creates the file before it writes the number, so the file
/// alone does not say the number can be read.
inline pid_t pid_written_to(const fs::path& file) {
  pid_t pid = 0;
  eventually([&] {
    std::ifstream in(file);
    return in >> pid && pid > 0;
  });
  return pid > 0 ? pid : 0;
}

/// Waits until no process of the group is left (signals arrive asynchronously).
inline ::testing::AssertionResult group_gone(pid_t group) {
  // Group 0 would be this process's own; a test that has none learnt nothing.
  if (group <= 0) return ::testing::AssertionFailure() << "no process group to look at (" << group << ")";
  eventually([&] { return group_members(group).empty(); });
  const auto left = group_members(group);
  if (left.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << left.size() << " process(es) of group " << group << " still run";
}

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmar-job-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    bin_ = root_ / "bin";
    work_ = root_ / "work";
    fs::create_directories(bin_);
    fs::create_directories(work_);
    saved_cwd_ = fs::current_path();
    fs::current_path(work_);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "/usr/bin:/bin";
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);

    backend_ = std::make_shared<Runtime>();
    worker_ = std::make_shared<Runtime>();
    broker_ = std::make_shared<Broker>(RuntimeHandle(backend_));
    registry_ = VelmarState::start(backend_, broker_);
    recorder_ = std::make_shared<TableRecorder>();
    broker_->subscribe(Address<UpdateMessage>(RuntimeHandle(backend_), recorder_));
    for (auto* runtime : {&backend_, &worker_}) {
      auto rt = *runtime;
      guards_.emplace_back(rt->context().get_executor());
      threads_.emplace_back([rt] { rt->context().run(); });
    }
  }

  void TearDown() override {
    guards_.clear();
    backend_->context().stop();
    worker_->context().stop();
    for (auto& t : threads_) t.join();
    fs::current_path(saved_cwd_);
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  /// Puts a `yt-dlp` script first on PATH; it records its pid for a timeout.
  void fake_ytdlp(const std::string& body) {
    const auto file = bin_ / "yt-dlp";
    std::ofstream(file) << "#!/bin/sh\necho $$ > \"" << root_.string() << "/yt-dlp.pid\"\n"
                        << body;
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  Address<VelmarUpdateMessage> registry() const { return registry_->address(); }
  RuntimeHandle executor() const { return RuntimeHandle(worker_); }

  /// Waits until everything sent so far through the executor has been
  /// broadcast, and returns those tables. The marker task comes and goes.
  std::vector<TaskTable> flush() {
    const std::string marker = "flush-" + std::to_string(flushes_++);
    report_progress(VelmarUpdateMessage::New{marker, "flush", std::nullopt, std::nullopt},
                    registry(), executor());
    report_progress(VelmarUpdateMessage::Remove{marker}, registry(), executor());
    auto tables = recorder_->take_until(marker, 30s);
    EXPECT_TRUE(tables.has_value()) << "broadcasts never arrived";
    return tables.value_or(std::vector<TaskTable>{});
  }

  /// Runs one job on a thread of its own, as the server does, with standard
  /// output captured; gives up (killing the fake) after `timeout`.
  JobRun run(const std::string& url, std::optional<std::string> preset,
             std::chrono::seconds timeout = 30s) {
    struct Shared {
      std::mutex mutex;
      std::condition_variable done_cv;
      bool done = false;
      RecordingNotifier notifier;
    };
    auto shared = std::make_shared<Shared>();
    shared->notifier.fails_with = notifier_fails_with_;
    const fs::path console_file = root_ / "console.txt";
    std::fflush(stdout);
    const int saved_stdout = ::dup(STDOUT_FILENO);
    const int capture = ::open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(capture, STDOUT_FILENO);
    ::close(capture);

    const auto started = std::chrono::steady_clock::now();
    std::thread([shared, url, preset, registry = registry(), executor = executor()] {
      download(url, preset, registry, executor, shared->notifier);
      std::lock_guard lock(shared->mutex);
      shared->done = true;
      shared->done_cv.notify_all();
    }).detach();

    JobRun result;
    {
      std::unique_lock lock(shared->mutex);
      result.finished = shared->done_cv.wait_for(lock, timeout, [&] { return shared->done; });
      result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      if (!result.finished) {
        std::ifstream pid_file(root_ / "yt-dlp.pid");
        pid_t pid = 0;
        if (pid_file >> pid && pid > 0) ::kill(pid, SIGKILL);
        shared->done_cv.wait_for(lock, 10s, [&] { return shared->done; });
      }
    }

    std::fflush(stdout);
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::close(saved_stdout);
    std::ifstream in(console_file, std::ios::binary);
    result.console.assign(std::istreambuf_iterator<char>(in), {});
    result.notified = shared->notifier.urls();
    result.tables = flush();
    if (!result.tables.empty() && !result.tables.front().empty())
      result.root_id = result.tables.front().begin()->first;
    return result;
  }

  std::vector<std::string> describe_all(const JobRun& run) const {
    std::vector<std::string> out;
    for (const auto& table : run.tables) out.push_back(describe(table, run.root_id));
    return out;
  }

  fs::path root_;
  fs::path bin_;
  fs::path work_;
  fs::path saved_cwd_;
  std::string saved_path_;
  std::shared_ptr<Runtime> backend_;
  std::shared_ptr<Runtime> worker_;
  std::shared_ptr<Broker> broker_;
  std::shared_ptr<VelmarState> registry_;
  std::shared_ptr<TableRecorder> recorder_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  int flushes_ = 0;
  std::string notifier_fails_with_;  // for the next run()
};

}  // namespace velmar::testing_job
