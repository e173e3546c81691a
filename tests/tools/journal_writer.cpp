// Creates jobs in the journal of FOLDER until it is killed, and prints each
// id once `create` has returned: a printed id must survive a SIGKILL. Every
// other job also runs, gets tasks and ends with a log, so that the kill can
// land in any kind of write. Driven by the journal's kill test.
#include "journal/journal.h"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: journal_writer FOLDER\n");
    return 2;
  }
  using namespace std::chrono;
  auto now = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
  auto journal = velmar::Journal::open(argv[1], now()).journal;
  const std::string log(30'000, 'l');
  for (long n = 0;; ++n) {
    velmar::JobRecord job;
    job.url = "https://example.com/watch?v=" + std::to_string(n);
    job.created_at = now();
    if (!journal->create(job)) return 1;
    std::printf("%lld\n", static_cast<long long>(job.id));
    std::fflush(stdout);
    if (n % 2 == 0) continue;
    journal->set_running(job.id, now());
    job.tasks = {velmar::JobTask{std::to_string(n), "title", std::nullopt, "DOWNLOADING", 0.5, std::nullopt}};
    journal->set_tasks(job.id, job.tasks);
    job.state = velmar::JobState::succeeded;
    job.ended_at = now();
    job.exit_code = 0;
    journal->finish(job, log);
  }
}
