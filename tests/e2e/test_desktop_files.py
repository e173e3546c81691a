"""A finished video handed to the desktop: POST /jobs/{id}/tasks/{taskId}/play
starts a fake xdg-open on the file, /show asks a fake file manager on a
private session bus to select it (or opens its folder when there is no file
manager or no bus), and GET /desktop-tools says whether LosslessCut is on PATH."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

from fake_dbus import FakeService, serve_name
from harness import Velmar, main, request, wait_until, write_fake_program

JSON = {"Content-Type": "application/json"}
# Each call records itself in a file of its own; the line end marks a record
# as complete.
RECORDER = r"""#!/bin/sh
printf '%s|' "${0##*/}" "$@" > "$CALLS/call.$$"
printf '\n' >> "$CALLS/call.$$"
"""
# A yt-dlp that finishes one video whose file name it reads from
# $FAKE_DIR/name; an empty name: the video never finishes.
FAKE_YTDLP = r"""#!/bin/sh
read -r name < "$FAKE_DIR/name"
echo '{"_type": "video", "original_url": "https://v.test/1", "title": "A video"}'
[ -n "$name" ] || exit 0
: > "out/$name"
printf '{"status": "done", "path": "%s/out/%s"}\n' "$(pwd -P)" "$name"
"""
# A session bus with no services to start on demand, so that a file manager
# installed on the machine never answers in place of the fake.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>
"""


def serve(mode):
    """Owns org.freedesktop.FileManager1 and prints each call; answers with an
    error in "error" mode."""

    def answer(invocation):
        if mode == "error":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "refused")
        else:
            invocation.return_value(None)

    serve_name("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", INTERFACE_XML, answer)

class PrivateBus:
    """A session bus daemon of our own, optionally with the fake file manager."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmar-bus-")
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % os.path.join(self.dir, "bus"))
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")
        self.server = None
        self.calls = []

    def start_file_manager(self, mode):
        self.server = FakeService(__file__, mode, self.address, self.calls.append, "the fake file manager")

    def close(self):
        if self.server:
            self.server.stop()
        self.daemon.terminate()
        self.daemon.wait(timeout=10)
        self.daemon.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def file_uri(path):
    return "file://" + urllib.parse.quote(path, safe="/")


class DesktopFiles(unittest.TestCase):
    def start(self, programs=("xdg-open",), bus_mode=None, with_bus=True):
        """The program with only the fakes on PATH and, with `with_bus`, a
        private session bus (with the fake file manager in `bus_mode`)."""
        self.bin = tempfile.mkdtemp(prefix="velmar-bin-")
        self.calls = tempfile.mkdtemp(prefix="velmar-calls-")
        self.fake_dir = tempfile.mkdtemp(prefix="velmar-fake-")
        self.workdir = tempfile.mkdtemp(prefix="velmar-e2e-")
        for folder in (self.bin, self.calls, self.fake_dir, self.workdir):
            self.addCleanup(shutil.rmtree, folder, True)
        for name in programs:
            write_fake_program(self.bin, name, RECORDER)
        write_fake_program(self.bin, "yt-dlp", FAKE_YTDLP)
        os.symlink("/bin/sh", os.path.join(self.bin, "sh"))
        env = {"PATH": self.bin, "CALLS": self.calls, "FAKE_DIR": self.fake_dir}
        self.bus = None
        if with_bus:
            self.bus = PrivateBus()
            self.addCleanup(self.bus.close)
            if bus_mode:
                self.bus.start_file_manager(bus_mode)
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        else:
            # Neither an address nor a runtime folder with a bus socket in it.
            env["DBUS_SESSION_BUS_ADDRESS"] = ""
            env["XDG_RUNTIME_DIR"] = self.fake_dir
        self.app = Velmar(workdir=self.workdir, env=env)
        self.addCleanup(self.app.stop)

    def finished(self, name):
        """A job whose one video ended as out/`name` ("": never finished);
        its id, the video's task id and the file's real path."""
        with open(os.path.join(self.fake_dir, "name"), "w") as f:
            f.write(name + "\n")
        created = request("POST", "/jobs", JSON, json.dumps({"url": "https://v.test/1"}).encode())
        self.assertEqual(created.status, 201, created)
        job_id = json.loads(created.body)["id"]

        def ended():
            job = json.loads(request("GET", f"/jobs/{job_id}").body)
            return job if job["state"] not in ("queued", "running") and job["tasks"] else None

        job = wait_until(ended, f"job {job_id} ends")
        self.assertEqual([t["resultPath"] for t in job["tasks"]], [name or None])
        return job_id, job["tasks"][0]["id"], os.path.realpath(os.path.join(self.workdir, "out", name))

    def records(self):
        found = []
        for entry in os.listdir(self.calls):
            with open(os.path.join(self.calls, entry)) as f:
                text = f.read()
            if text.endswith("\n"):
                found.append(text[:-1].split("|")[:-1])
        return sorted(found)

    def openers_done(self):
        """True once every xdg-open the program started has ended and been reaped."""
        names = subprocess.run(["ps", "-o", "comm=", "--ppid", str(self.app.proc.pid)],
                               capture_output=True, text=True).stdout.split()
        return "xdg-open" not in names

    def all_records(self):
        wait_until(self.openers_done, "the openers end")
        return self.records()

    def post(self, job_id, task_id, action):
        return request("POST", f"/jobs/{job_id}/tasks/{task_id}/{action}")

    def assert_no_content(self, answer):
        self.assertEqual((answer.status, answer.body), (204, b""), answer)

    def assert_error(self, answer, status, text):
        self.assertEqual((answer.status, answer.headers.get("content-type")), (status, "application/json"), answer)
        self.assertEqual(json.loads(answer.body), {"error": text})

    def test_play_opens_the_finished_file_with_the_default_application(self):
        self.start()
        names = ["clip.mp4", "My clip #1 100%.mp4", "Ünïcödé 日本.webm"]
        expected = []
        for name in names:
            job_id, task_id, path = self.finished(name)
            self.assert_no_content(self.post(job_id, task_id, "play"))
            expected.append(["xdg-open", path])
        self.assertEqual(self.all_records(), sorted(expected))

    def test_show_selects_the_file_in_the_file_manager(self):
        self.start(bus_mode="ok")
        job_id, task_id, path = self.finished("My clip #1 100% Ü.mp4")
        self.assert_no_content(self.post(job_id, task_id, "show"))
        wait_until(lambda: self.bus.calls, "the file manager is asked")
        self.assertEqual(self.bus.calls, [{"path": "/org/freedesktop/FileManager1",
                                           "interface": "org.freedesktop.FileManager1", "method": "ShowItems",
                                           "signature": "(ass)", "args": [[file_uri(path)], ""]}])
        self.assertIn("%20%231%20100%25%20%C3%9C.mp4", self.bus.calls[0]["args"][0][0])
        self.assertEqual(self.all_records(), [])

    def test_show_opens_the_folder_when_no_file_manager_answers(self):
        for case in ({"bus_mode": "error"}, {"bus_mode": None}, {"with_bus": False}):
            with self.subTest(**case):
                try:
                    self.start(**case)
                    job_id, task_id, path = self.finished("a b.mp4")
                    self.assert_no_content(self.post(job_id, task_id, "show"))
                    self.assertEqual(self.all_records(), [["xdg-open", os.path.dirname(path)]])
                    if self.bus and self.bus.server:
                        wait_until(lambda: self.bus.calls, "the file manager is asked")
                        self.assertEqual([call["args"] for call in self.bus.calls], [[[file_uri(path)], ""]])
                finally:
                    self.doCleanups()

    def test_nothing_starts_for_a_video_without_a_file_in_the_folder(self):
        self.start(bus_mode="ok")
        job_id, task_id, path = self.finished("clip.mp4")
        unfinished_job, unfinished_task, _ = self.finished("")
        gone_job, gone_task, gone_path = self.finished("gone.mp4")
        os.remove(gone_path)
        out_job, out_task, out_path = self.finished("linked.mp4")
        secret = os.path.join(self.workdir, "secret.mp4")
        with open(secret, "w") as f:
            f.write("not a download")
        os.remove(out_path)
        os.symlink(secret, out_path)
        folder_job, folder_task, folder_path = self.finished("folder.mp4")
        os.remove(folder_path)
        os.mkdir(folder_path)
        cases = [
            (job_id + 1000, task_id, 404, "No such job."),
            (job_id, "999", 404, "No such video in this job."),
            (unfinished_job, unfinished_task, 409, "This video has no finished file."),
            (gone_job, gone_task, 404, "The file is no longer in the folder."),
            (out_job, out_task, 404, "The file is no longer in the folder."),
            (folder_job, folder_task, 404, "The file is no longer in the folder."),
        ]
        for action in ("play", "show"):
            for job, task, status, text in cases:
                with self.subTest(action=action, job=job, task=task):
                    self.assert_error(self.post(job, task, action), status, text)
        # Refusals start nothing; the one good request after them is all there is.
        self.assert_no_content(self.post(job_id, task_id, "play"))
        self.assertEqual(self.all_records(), [["xdg-open", path]])
        self.assertEqual(self.bus.calls, [])

    def test_play_without_an_opener_is_answered_500(self):
        self.start(programs=())
        job_id, task_id, _ = self.finished("clip.mp4")
        self.assert_error(self.post(job_id, task_id, "play"), 500,
                          "No application could be started to open the file.")

    def test_desktop_tools_say_whether_losslesscut_is_on_the_path(self):
        for programs, installed in ((("losslesscut",), True), ((), False)):
            with self.subTest(programs=programs):
                try:
                    self.start(programs=programs)
                    answer = request("GET", "/desktop-tools")
                    self.assertEqual((answer.status, answer.headers.get("content-type")), (200, "application/json"))
                    self.assertEqual(json.loads(answer.body), {"losslessCut": installed})
                finally:
                    self.doCleanups()
        # A file by that name that cannot be run is no LosslessCut.
        self.start(programs=())
        path = write_fake_program(self.bin, "losslesscut", RECORDER)
        os.chmod(path, 0o644)
        self.assertEqual(json.loads(request("GET", "/desktop-tools").body), {"losslessCut": False})


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2])
    else:
        main()
