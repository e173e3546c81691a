"""The job routes through the real program, with a fake yt-dlp first on PATH:
what each route answers, how failures, cancels and retries end, the parallel
limit, the live job list, and what survives the program's end."""
import json
import os
import shutil
import signal
import tempfile
import unittest

from harness import ORIGIN, Velmar, main, request, wait_until, write_fake_program
from wsclient import WebSocket

JSON = {"Content-Type": "application/json"}

# A yt-dlp that behaves as the file named by $FAKE_MODE says at its start.
FAKE = r"""#!/bin/sh
echo $$ > "$FAKE_DIR/ytdlp.$$"
for last; do :; done
case "$last" in
  *fail*) echo 'WARNING: [generic] Falling back on generic information extractor' >&2
          echo "ERROR: Unsupported URL: $last" >&2; exit 1 ;;
  *sleep*) echo '{"_type": "video", "original_url": "https://v.test/s", "title": "Sleeper", "_filename": "./out/Sleeper.mp4"}'
           : > out/Sleeper.mp4.part
           sleep 600 & echo $! > "$FAKE_DIR/helper.$$"; wait ;;
  *) echo '{"_type": "video", "original_url": "https://v.test/1", "title": "One"}'
     : > out/one.mp4
     printf '{"status": "done", "path": "%s/out/one.mp4"}\n' "$(pwd -P)" ;;
esac
"""


def post_json(path, value, headers=JSON):
    body = value if isinstance(value, (bytes, str)) else json.dumps(value)
    return request("POST", path, headers, body.encode() if isinstance(body, str) else body)


def group_members(group):
    """Live (not zombie) processes whose process group is `group`."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[2]) == group and fields[0] != "Z":
            members.append(int(entry))
    return members


class Jobs(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="velmar-bin-")
        self.fake_dir = tempfile.mkdtemp(prefix="velmar-fake-")
        write_fake_program(self.bin, "yt-dlp", FAKE)
        self.env = {"PATH": self.bin + ":" + os.environ["PATH"], "FAKE_DIR": self.fake_dir}
        self.workdir = tempfile.mkdtemp(prefix="velmar-e2e-")
        self.app = Velmar(workdir=self.workdir, env=self.env)
        self.addCleanup(self.cleanup)

    def restart(self):
        """Kills the program (if it still runs) and starts it again in the same folder."""
        self.app.stop()
        self.app = Velmar(workdir=self.workdir, env=self.env)

    def cleanup(self):
        self.app.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)
        # A fake left running by a program killed on purpose.
        for name in os.listdir(self.fake_dir):
            with open(os.path.join(self.fake_dir, name)) as f:
                pid = int(f.read().strip() or 0)
            for member in group_members(pid) if name.startswith("ytdlp.") else []:
                os.kill(member, signal.SIGKILL)

    def job(self, job_id):
        answer = request("GET", f"/jobs/{job_id}")
        self.assertEqual(answer.status, 200, answer)
        return json.loads(answer.body)

    def ended(self, job_id):
        return wait_until(lambda: (lambda j: j if j["state"] not in ("queued", "running") else None)(self.job(job_id)),
                          f"job {job_id} ends")

    def fake_pids(self, prefix):
        pids = []
        for name in os.listdir(self.fake_dir):
            if name.startswith(prefix):
                with open(os.path.join(self.fake_dir, name)) as f:
                    text = f.read().strip()
                if text:
                    pids.append(int(text))
        return pids

    def test_a_new_job_is_answered_with_its_record_and_can_be_read_back(self):
        created = post_json("/jobs", {"url": "https://v.test/ok", "preset": "mp3", "options": {}})
        self.assertEqual(created.status, 201, created)
        self.assertEqual(created.headers["content-type"], "application/json")
        job = json.loads(created.body)
        self.assertEqual(created.headers["location"], f"/jobs/{job['id']}")
        self.assertEqual(list(job), ["id", "url", "preset", "options", "state", "createdAt", "startedAt", "endedAt",
                                     "exitCode", "signal", "reason", "hint", "retryOf", "runs", "retryAt", "liveTasks", "rootTaskId", "tasks"])
        self.assertEqual((job["url"], job["preset"], job["options"], job["retryOf"]),
                         ("https://v.test/ok", "mp3", {}, None))
        self.assertRegex(job["createdAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")

        done = self.ended(job["id"])
        self.assertEqual((done["state"], done["exitCode"], done["reason"], done["hint"]), ("succeeded", 0, None, None))
        self.assertTrue(done["liveTasks"])
        self.assertRegex(done["rootTaskId"], r"^\d+$")
        self.assertEqual([(t["title"], t["status"], t["resultPath"]) for t in done["tasks"]],
                         [("One", "COMPLETE", "one.mp4")])

        log = request("GET", f"/jobs/{job['id']}/log")
        self.assertEqual((log.status, log.headers["content-type"]), (200, "text/plain; charset=utf-8"))
        self.assertIn("Downloading: https://v.test/ok\n", log.text)
        self.assertIn("Successfully converted: https://v.test/ok\n", log.text)

        listed = json.loads(request("GET", "/jobs").body)["jobs"]
        self.assertEqual([j["id"] for j in listed], [job["id"]])

    def test_download_still_answers_as_before_and_makes_a_job(self):
        answer = post_json("/download", {"video_url": "https://v.test/d", "preset": "nonsense"})
        self.assertEqual((answer.status, answer.body), (200, b""))
        self.assertNotIn("content-type", answer.headers)
        jobs = wait_until(lambda: json.loads(request("GET", "/jobs").body)["jobs"], "the job is listed")
        self.assertEqual((jobs[0]["url"], jobs[0]["preset"]), ("https://v.test/d", "nonsense"))
        self.assertEqual(self.ended(jobs[0]["id"])["state"], "succeeded")

    def test_bad_requests_are_refused_with_a_clear_error(self):
        presets = ("mp3, ogg, mp4, 720p, audio, video, mp3meta, oggmeta, mp3thumbnail, oggthumbnail, mp3allmeta, "
                   "oggallmeta, sponsorblock, mp3sponsorblock, oggsponsorblock")
        cases = [
            ({}, 400, "`url` is missing."),
            ({"url": ""}, 400, "`url` is empty."),
            ({"url": 5}, 400, "`url` must be a string."),
            ({"url": "https://x.test/" + "a" * 8192}, 400, "`url` is longer than 8 KiB."),
            ({"url": "https://x.test/", "preset": "MP3"}, 400,
             f"Unknown preset `MP3`; the presets are: {presets}."),
            ({"url": "https://x.test/", "options": {"exec": "rm -rf ~"}}, 400, None),
            ({"url": "https://x.test/", "extra": 1}, 400, None),
            ("[1, 2", 400, None),
        ]
        for body, status, message in cases:
            with self.subTest(body=body):
                answer = post_json("/jobs", body)
                self.assertEqual(answer.status, status, answer)
                error = json.loads(answer.body)["error"]
                if message is not None:
                    self.assertEqual(error, message)
                else:
                    self.assertTrue(error)
        self.assertIn("exec", json.loads(post_json("/jobs", {"url": "u", "options": {"exec": 1}}).body)["error"])
        wrong_type = post_json("/jobs", {"url": "https://x.test/"}, {"Content-Type": "text/plain"})
        self.assertEqual(wrong_type.status, 415, wrong_type)
        self.assertEqual(json.loads(request("GET", "/jobs").body), {"jobs": []})  # nothing was made

        for path in ("/jobs/999", "/jobs/0", "/jobs/007", "/jobs/999/log"):
            with self.subTest(path=path):
                answer = request("GET", path)
                self.assertEqual((answer.status, json.loads(answer.body)), (404, {"error": "No such job."}))
        refused = request("PUT", "/jobs")
        self.assertEqual((refused.status, refused.headers.get("allow")), (405, "GET, HEAD, POST"))
        for query in ("limit=0", "limit=1001", "limit=x", "before=-1"):
            with self.subTest(query=query):
                self.assertEqual(request("GET", f"/jobs?{query}").status, 400)

    def test_a_failure_ends_failed_with_the_reason_and_a_hint(self):
        job = json.loads(post_json("/jobs", {"url": "https://x.test/fail"}).body)
        done = self.ended(job["id"])
        self.assertEqual((done["state"], done["exitCode"], done["signal"]), ("failed", 1, None))
        self.assertEqual(done["reason"], "ERROR: Unsupported URL: https://x.test/fail")
        self.assertEqual(done["hint"]["kind"], "unsupported-url")
        self.assertTrue(done["hint"]["text"])
        self.assertIn("Falling back on generic", request("GET", f"/jobs/{job['id']}/log").text)

    def test_cancel_stops_every_process_of_the_job_and_retry_runs_it_again(self):
        job = json.loads(post_json("/jobs", {"url": "https://v.test/sleep", "preset": "mp4"}).body)
        helper = wait_until(lambda: self.fake_pids("helper."), "the fake started its helper")[0]
        ytdlp = self.fake_pids("ytdlp.")[0]
        self.assertEqual(os.getpgid(helper), ytdlp)

        self.assertEqual(request("POST", f"/jobs/{job['id']}/retry").status, 409)
        self.assertEqual(request("DELETE", f"/jobs/{job['id']}").status, 409)
        accepted = request("POST", f"/jobs/{job['id']}/cancel")
        self.assertEqual(accepted.status, 202, accepted)
        self.assertEqual(json.loads(accepted.body)["id"], job["id"])
        done = self.ended(job["id"])
        self.assertEqual((done["state"], done["reason"]), ("cancelled", "Cancelled"))
        wait_until(lambda: not group_members(ytdlp), "no process of the group is left")
        self.assertFalse(os.path.exists(os.path.join(self.app.workdir, "out", "Sleeper.mp4.part")))

        again = request("POST", f"/jobs/{job['id']}/cancel")
        self.assertEqual((again.status, json.loads(again.body)), (409, {"error": "This job has already ended."}))
        retried = request("POST", f"/jobs/{job['id']}/retry")
        self.assertEqual(retried.status, 201, retried)
        second = json.loads(retried.body)
        self.assertEqual((second["retryOf"], second["url"], second["preset"]), (job["id"], job["url"], "mp4"))
        request("POST", f"/jobs/{second['id']}/cancel")
        self.ended(second["id"])

        self.assertEqual(request("DELETE", f"/jobs/{job['id']}").status, 204)
        self.assertEqual(request("GET", f"/jobs/{job['id']}").status, 404)
        self.assertEqual(request("DELETE", f"/jobs/{job['id']}").status, 404)

    def test_settings_hold_jobs_beyond_the_limit_and_survive_a_restart(self):
        self.assertEqual(json.loads(request("GET", "/settings").body), {"maxParallelJobs": 0, "autoRetry": 0})
        for bad in ({"maxParallelJobs": -1}, {"maxParallelJobs": 1.5}, {"maxParallelJobs": "2"},
                    {"maxParallelJobs": 1, "theme": "dark"}, {}):
            with self.subTest(body=bad):
                self.assertEqual(request("PUT", "/settings", JSON, json.dumps(bad).encode()).status, 400)
        changed = request("PUT", "/settings", JSON, b'{"maxParallelJobs": 1}')
        self.assertEqual((changed.status, json.loads(changed.body)), (200, {"maxParallelJobs": 1, "autoRetry": 0}))

        first = json.loads(post_json("/jobs", {"url": "https://v.test/sleep"}).body)
        second = json.loads(post_json("/jobs", {"url": "https://v.test/sleep2"}).body)
        self.assertEqual(second["state"], "queued")
        wait_until(lambda: self.fake_pids("helper."), "the first job runs")
        self.assertEqual(self.job(second["id"])["state"], "queued")
        self.assertEqual(len(self.fake_pids("ytdlp.")), 1)
        request("POST", f"/jobs/{first['id']}/cancel")
        wait_until(lambda: len(self.fake_pids("helper.")) == 2, "the second job starts once the first has ended")
        request("POST", f"/jobs/{second['id']}/cancel")
        self.ended(second["id"])

        self.restart()
        self.assertEqual(json.loads(request("GET", "/settings").body), {"maxParallelJobs": 1, "autoRetry": 0})

    def test_the_live_list_comes_at_once_and_after_every_change(self):
        with WebSocket(path="/jobs/ws") as ws:
            self.assertEqual(ws.status, 101)
            self.assertEqual(ws.headers["access-control-allow-origin"], ORIGIN)
            self.assertEqual(json.loads(ws.recv_text()), {"jobs": []})
            job = json.loads(post_json("/jobs", {"url": "https://v.test/ok"}).body)
            states = []
            while "succeeded" not in states:
                frame = json.loads(ws.recv_text())
                self.assertEqual([j["id"] for j in frame["jobs"]], [job["id"]])
                states.append(frame["jobs"][0]["state"])
            self.assertIn(states[0], ("queued", "running"))

    def test_jobs_left_by_a_killed_program_are_interrupted_at_the_next_start(self):
        job = json.loads(post_json("/jobs", {"url": "https://v.test/sleep"}).body)
        wait_until(lambda: self.fake_pids("helper."), "the job runs")
        self.restart()  # SIGKILL: nothing of the program's own runs at its end
        done = self.job(job["id"])
        self.assertEqual((done["state"], done["reason"]),
                         ("interrupted", "Velmar was closed before this download finished"))
        self.assertFalse(done["liveTasks"])
        self.assertGreater(json.loads(post_json("/jobs", {"url": "https://v.test/ok"}).body)["id"], job["id"])

    def test_closing_the_window_stops_running_jobs_and_records_them_interrupted(self):
        from test_window import close_window
        job = json.loads(post_json("/jobs", {"url": "https://v.test/sleep"}).body)
        wait_until(lambda: self.fake_pids("helper."), "the job runs")
        ytdlp = self.fake_pids("ytdlp.")[0]
        close_window(self.app)
        self.assertEqual(self.app.wait_exit(), 0)
        wait_until(lambda: not group_members(ytdlp), "no process of the job is left")
        self.restart()
        self.assertEqual(self.job(job["id"])["state"], "interrupted")


if __name__ == "__main__":
    main()
