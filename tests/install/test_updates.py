"""Velmar, installed with `cmake --install` into a scratch prefix and started
from its menu entry, while a new yt-dlp release is out (served from
127.0.0.1, signed with a throwaway key): the launcher starts the updater in
the background and the window does not wait for it; downloads run Debian's old
yt-dlp until the new one is in place and the new one from then on, which finds
Velmar's deno on its search path; a launch on the same day does not check
again, and nothing is fetched when updates are turned off."""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from desktop import Home, Launch, Notifications, listening, request, velmar_window, wait_until, x
from release import (ASSET, DENO_PACKAGE, SIGNATURE, SUMS, SYSTEM_VERSION, Asset, ReleaseServer, SigningKeys,
                     deno_package, integrity, outdated_yt_dlp, release, tarball_name)

BUILD_DIR = os.environ.get("VELMAR_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
OUTDATED_ERROR = "ERROR: [generic] Unable to extract video data; please report this issue"


def setUpModule():
    global STAGE, PREFIX, KEYS, KEYRING, SERVER
    x()
    STAGE = tempfile.mkdtemp(prefix="velmar-prefix-")
    PREFIX = os.path.join(STAGE, "usr")
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", PREFIX], check=True, stdout=subprocess.DEVNULL)
    KEYS = SigningKeys()
    KEYRING = KEYS.make("release")
    SERVER = ReleaseServer()


def tearDownModule():
    SERVER.close()
    KEYS.close()
    shutil.rmtree(STAGE, ignore_errors=True)


def background_processes():
    """Processes still running from the scratch prefix: what a launch left
    behind (the updater, or a copy of the launcher not yet turned into it)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if PREFIX.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def recorded_run(record):
    """The path and arguments that a fake yt-dlp was started with."""
    with open(record, "rb") as f:
        path, *args = f.read().decode().split("\0")[:-1]
    return path, args


class UpdatesInUseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.notifications = Notifications().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.notifications.__exit__(None, None, None)

    def setUp(self):
        self.launches = []
        self.root = tempfile.mkdtemp(prefix="velmar-updates-")
        self.old_record = os.path.join(self.root, "outdated-ran")
        self.new_record = os.path.join(self.root, "new-ran")
        system_bin = os.path.join(self.root, "system-bin")
        os.makedirs(system_bin)
        self.system_yt_dlp = os.path.join(system_bin, ASSET)
        with open(self.system_yt_dlp, "wb") as f:
            f.write(outdated_yt_dlp(self.old_record))
        os.chmod(self.system_yt_dlp, 0o755)
        self.home = Home(path_first=[os.path.join(PREFIX, "bin"), system_bin])
        self.home.env.update(VELMAR_YTDLP_RELEASE_URL=SERVER.url, VELMAR_YTDLP_KEYRING=KEYRING,
                             VELMAR_DENO_REGISTRY_URL=SERVER.registry)
        self.own_bin = os.path.join(self.home.path, ".local", "share", "velmar", "bin")
        self.last_check = os.path.join(self.home.path, ".local", "share", "velmar", "last-check")
        self.out = os.path.join(self.home.path, "Videos", "Velmar", "out")

    def tearDown(self):
        for launch in self.launches:
            launch.kill()
        wait_until(lambda: not listening(), "the port to be free")
        wait_until(lambda: not background_processes(), "the updater to end")
        self.home.remove()
        shutil.rmtree(self.root, ignore_errors=True)

    def launch(self):
        launch = Launch(os.path.join(PREFIX, "share", "applications", "velmar.desktop"), self.home)
        self.launches.append(launch)
        launch.wait_for_line("Backend started successfully.")
        return launch

    def close(self, launch):
        """Ends Velmar, then waits for everything its launch started."""
        launch.kill()
        wait_until(lambda: not background_processes(), "the updater to end with Velmar")

    def download(self, launch, url):
        answer = request("POST", "/download", {"Content-Type": "application/json"},
                         json.dumps({"video_url": url, "preset": "mp4"}).encode())
        self.assertEqual(answer.status, 200, answer)

    def updater(self, *args):
        return subprocess.run([os.path.join(PREFIX, "bin", "velmar-update-yt-dlp"), *args], env=self.home.env,
                              capture_output=True, text=True, timeout=600)

    def program_path(self, launch):
        with open(f"/proc/{launch.pid}/environ", "rb") as f:
            env = dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry)
        return env[b"PATH"].decode().split(":")

    def test_a_new_release_is_fetched_in_the_background_and_used_by_the_next_download(self):
        files = release(KEYS, "2099.01.01", self.new_record)
        deno = deno_package("2.99.0")
        files[f"/registry/@deno/{DENO_PACKAGE}/-/{tarball_name('2.99.0')}"] = Asset(data=deno)
        self.home.env["VELMAR_DENO_PIN"] = f"2.99.0 {integrity(deno)}"
        gate = threading.Event()
        files[SUMS].gate = gate  # holds the updater until the window is up
        SERVER.serve(files)
        velmar = self.launch()
        SERVER.wait_for_request(SUMS)
        velmar_window()
        self.assertEqual(self.program_path(velmar)[0], self.own_bin)
        self.assertEqual(self.program_path(velmar)[1:], self.home.env["PATH"].split(":"))

        # Until the update is done, downloads run Debian's old yt-dlp.
        before = "https://media.test/watch?v=before"
        self.download(velmar, before)
        velmar.wait_for_line(f"Failed to download {before}: {OUTDATED_ERROR}")
        old_path, old_args = recorded_run(self.old_record)
        self.assertEqual(old_path, self.system_yt_dlp)
        self.assertEqual(old_args[-2:], ["--", before])

        gate.set()
        wait_until(lambda: read_text(self.last_check) == "yt-dlp 2099.01.01 installed\ndeno 2.99.0 installed\n",
                   "the update")

        # The next download runs the new copy, with the same arguments.
        after = "https://media.test/watch?v=after"
        self.download(velmar, after)
        velmar.wait_for_line("Successfully converted: " + after)
        new_path, new_args = recorded_run(self.new_record)
        self.assertEqual(new_path, os.path.join(self.own_bin, ASSET))
        self.assertEqual(new_args, old_args[:-1] + [after])
        # The deno it finds on the search path that the launcher set.
        self.assertEqual(read_text(self.new_record + ".runtime"),
                         f"{self.own_bin}/deno\ndeno 2.99.0 (stable, release, x86_64-unknown-linux-gnu)\n")
        with open(os.path.join(self.out, "Clip by 2099.01.01.mp4")) as f:
            self.assertEqual(f.read(), "2099.01.01")
        self.assertEqual(self.notifications.next()["summary"], "Task completed!")
        status = self.updater("--status")
        self.assertEqual(status.stdout.splitlines()[:3], [
            "yt-dlp in use: 2099.01.01", status.stdout.splitlines()[1], f"path: {self.own_bin}/{ASSET}"])
        self.assertRegex(status.stdout.splitlines()[1], r"^from: Velmar's updates, installed ")
        self.close(velmar)
        fetched = [SUMS, SIGNATURE, ASSET, tarball_name("2.99.0")]
        self.assertEqual(SERVER.asked_for(), fetched)

        # Started again the same day: no second check.
        checked = os.stat(self.last_check).st_mtime_ns
        self.close(self.launch())
        self.assertEqual(SERVER.asked_for(), fetched)
        self.assertEqual(os.stat(self.last_check).st_mtime_ns, checked)

    def test_nothing_is_fetched_when_updates_are_turned_off(self):
        SERVER.serve(release(KEYS, "2099.01.01", self.new_record))
        settings = os.path.join(self.home.path, ".config", "velmar")
        os.makedirs(settings)
        with open(os.path.join(settings, "updates"), "w") as f:
            f.write("off\n")
        velmar = self.launch()
        url = "https://media.test/watch?v=off"
        self.download(velmar, url)
        velmar.wait_for_line(f"Failed to download {url}: {OUTDATED_ERROR}")
        self.close(velmar)
        self.assertEqual(SERVER.asked_for(), [])
        self.assertFalse(os.path.lexists(os.path.join(self.own_bin, ASSET)))
        self.assertFalse(os.path.exists(self.last_check))
        status = self.updater("--status")
        self.assertEqual(status.stdout.splitlines()[0], f"yt-dlp in use: {SYSTEM_VERSION}")
        self.assertEqual(status.stdout.splitlines()[-1],
                         f"updates: off ({os.path.join(settings, 'updates')}); not checked yet")


if __name__ == "__main__":
    unittest.main(verbosity=2)
