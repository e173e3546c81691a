"""A second copy started in the same working folder while the first runs: it
cannot bind, and it must leave the first copy's jobs as they are."""
import json
import os
import shutil
import signal
import sqlite3
import tempfile
import unittest
from contextlib import closing

from harness import Velmar, main, request, wait_until, write_fake_program
from test_jobs import FAKE, group_members


class SecondStart(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="velmar-bin-")
        self.fake_dir = tempfile.mkdtemp(prefix="velmar-fake-")
        write_fake_program(self.bin, "yt-dlp", FAKE)
        self.env = {"PATH": self.bin + ":" + os.environ["PATH"], "FAKE_DIR": self.fake_dir}
        # Both copies run in this test's own network namespace, so the second
        # finds the port taken by the first.
        self.workdir = tempfile.mkdtemp(prefix="velmar-e2e-")
        self.first = Velmar(workdir=self.workdir, env=self.env)
        self.addCleanup(self.cleanup)

    def cleanup(self):
        self.first.stop()
        # The job's yt-dlp outlives a program killed on purpose.
        for name in os.listdir(self.fake_dir):
            if name.startswith("ytdlp."):
                with open(os.path.join(self.fake_dir, name)) as f:
                    group = int(f.read().strip() or 0)
                for member in group_members(group) if group else []:
                    os.kill(member, signal.SIGKILL)
        for folder in (self.workdir, self.bin, self.fake_dir):
            shutil.rmtree(folder, ignore_errors=True)

    def journal_states(self):
        # Read-only, beside the first copy that still has the journal open.
        path = os.path.join(self.workdir, ".velmar", "jobs.db")
        with closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True)) as db:
            return dict(db.execute("SELECT id, state FROM jobs"))

    def test_a_copy_that_cannot_bind_leaves_the_running_jobs_alone(self):
        created = request("POST", "/jobs", {"Content-Type": "application/json"},
                          json.dumps({"url": "https://v.test/sleep"}).encode())
        self.assertEqual(created.status, 201, created)
        job = json.loads(created.body)["id"]
        wait_until(lambda: any(n.startswith("helper.") and os.path.getsize(os.path.join(self.fake_dir, n))
                               for n in os.listdir(self.fake_dir)), "the job runs")
        self.assertEqual(self.journal_states(), {job: "running"})

        # Several tries: a copy that opened the journal before its bind
        # failed could still end before it got to mark anything.
        for attempt in range(8):
            with Velmar(workdir=self.workdir, env=self.env, wait=False) as second:
                self.assertNotEqual(second.wait_exit(), 0)
                self.assertTrue(second.stderr_lines[0].startswith("Failed to start the backend: Os { code: 98,"),
                                second.stderr_lines)
            self.assertEqual(self.journal_states(), {job: "running"}, f"after the second copy's try {attempt + 1}")

        self.assertIsNone(self.first.proc.poll())
        answer = request("GET", f"/jobs/{job}")
        self.assertEqual((answer.status, json.loads(answer.body)["state"]), (200, "running"))


if __name__ == "__main__":
    main()
