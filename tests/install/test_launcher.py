"""The launcher and the menu entry, installed with `cmake --install` into a
scratch prefix and started the way a desktop shell starts the entry: the
working folder it picks, the page it links there, and what a second launch
does while Velmar runs."""
import contextlib
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from desktop import (ALREADY_RUNNING, CANNOT_START, HOST, PORT, Home, Launch, Notifications,
                     WindowManager, active_window, listening, minimize, request, start_x_client,
                     velmar_window, wait_for_display_to_settle, wait_until, window_state,
                     windows_titled, x)

BUILD_DIR = os.environ.get("VELMAR_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))


def setUpModule():
    global PREFIX, STAGE
    x()
    STAGE = tempfile.mkdtemp(prefix="velmar-prefix-")
    PREFIX = os.path.join(STAGE, "usr")
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", PREFIX], check=True,
                   stdout=subprocess.DEVNULL)


def tearDownModule():
    shutil.rmtree(STAGE, ignore_errors=True)


def quoted(path):
    return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'


class LauncherTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.notifications = Notifications().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.notifications.__exit__(None, None, None)

    def setUp(self):
        self.launches, self.helpers, self.homes = [], [], []
        self.program = os.path.join(PREFIX, "lib", "velmar", "velmar")
        self.page = os.path.join(PREFIX, "share", "velmar", "static")
        self.entry = os.path.join(PREFIX, "share", "applications", "velmar.desktop")

    def tearDown(self):
        self.stop_all()
        for home in self.homes:
            home.remove()

    def stop_all(self):
        """Ends every launch and helper so far, so a failed case leaves
        nothing behind for the next."""
        for launch in self.launches:
            launch.kill()
        for helper in self.helpers:
            if isinstance(helper, socket.socket):
                helper.close()
            else:
                helper.kill()
                helper.wait()
        self.launches, self.helpers = [], []
        wait_until(lambda: not listening(), "the port to be free")
        wait_for_display_to_settle()
        self.notifications.since_last_check()

    @contextlib.contextmanager
    def case(self, *args, **kwargs):
        """A subtest that ends whatever it started, pass or fail."""
        with self.subTest(*args, **kwargs):
            try:
                yield
            finally:
                self.stop_all()

    def home(self, user_dirs=None):
        home = Home(user_dirs=user_dirs, path_first=[os.path.join(PREFIX, "bin")])
        self.homes.append(home)
        return home

    def launch(self, home):
        launch = Launch(self.entry, home)
        self.launches.append(launch)
        return launch

    def start_velmar(self, home):
        first = self.launch(home)
        first.wait_for_line("Backend started successfully.")
        self.assertEqual(first.executable(), self.program)
        return first

    def assert_untouched(self, first, link):
        """The running Velmar goes on as it was."""
        self.assertTrue(first.running())
        self.assertEqual(first.executable(), self.program)
        self.assertEqual(request("GET", "/static/index.html").status, 200)
        self.assertEqual(len(windows_titled("Velmar6")), 1)
        self.assertEqual(os.readlink(link), self.page)

    def test_working_folder_is_velmar_in_the_videos_folder(self):
        cases = [
            # name, ~/.config/user-dirs.dirs, expected folder under the home folder
            ("no user dirs set up", None, "Videos/Velmar"),
            ("Videos folder set up", 'XDG_VIDEOS_DIR="$HOME/Videos"\n', "Videos/Velmar"),
            ("Videos folder elsewhere", 'XDG_MUSIC_DIR="$HOME/Musik"\nXDG_VIDEOS_DIR="$HOME/Filme"\n',
             "Filme/Velmar"),
            ("name with spaces", 'XDG_VIDEOS_DIR="$HOME/My Videos"\n', "My Videos/Velmar"),
            ("Videos folder switched off", 'XDG_VIDEOS_DIR="$HOME/"\n', "Videos/Velmar"),
        ]
        for name, user_dirs, expected in cases:
            with self.case(name):
                home = self.home(user_dirs)
                folder = os.path.realpath(os.path.join(home.path, expected))
                app = self.start_velmar(home)
                self.assertEqual(app.stdout_lines[0], "Working directory: " + quoted(folder))
                self.assertEqual(app.cwd(), folder)
                self.assertEqual(os.readlink(os.path.join(folder, "static")), self.page)
                with open(os.path.join(self.page, "index.html"), "rb") as f:
                    self.assertEqual(request("GET", "/static/index.html").body, f.read())

    def test_stale_page_link_is_renewed(self):
        home = self.home()
        folder = os.path.join(home.path, "Videos", "Velmar")
        os.makedirs(folder)
        os.symlink("/usr/share/velmar-of-an-old-install/static", os.path.join(folder, "static"))
        self.start_velmar(home)
        self.assertEqual(os.readlink(os.path.join(folder, "static")), self.page)
        self.assertEqual(request("GET", "/static/index.html").status, 200)
        # Nothing left of the old link beside the new one (.velmar is the job journal's).
        self.assertEqual(sorted(set(os.listdir(folder)) - {".velmar"}), ["static"])

    def test_a_folder_in_the_way_of_the_page_is_kept_and_reported(self):
        home = self.home()
        static = os.path.join(home.path, "Videos", "Velmar", "static")
        os.makedirs(static)
        with open(os.path.join(static, "mine.txt"), "w") as f:
            f.write("the user's own file")
        launch = self.launch(home)
        self.assertEqual(launch.wait_exit(), 1)
        self.assertFalse(listening())
        with open(os.path.join(static, "mine.txt")) as f:
            self.assertEqual(f.read(), "the user's own file")
        [note] = self.notifications.since_last_check()
        self.assertEqual((note["app"], note["icon"], note["summary"]), ("Velmar", "velmar", CANNOT_START))
        self.assertIn(static, note["body"])
        self.assertEqual(launch.stderr_lines, [f"velmar: {CANNOT_START}: {note['body']}"])

    def test_second_launch_without_a_window_manager_tells_the_user(self):
        # Without a window manager nothing can be brought forward: the same
        # situation as on Wayland.
        for holder in ("Velmar", "another program"):
            with self.case(holder):
                home = self.home()
                link = os.path.join(home.path, "Videos", "Velmar", "static")
                if holder == "Velmar":
                    first = self.start_velmar(home)
                    velmar_window()
                    link_before = os.lstat(link)
                else:
                    self.helpers.append(socket.create_server((HOST, PORT)))
                second = self.launch(home)
                self.assertEqual(second.wait_exit(), 1)
                [note] = self.notifications.since_last_check()
                self.assertEqual((note["app"], note["icon"], note["summary"]),
                                 ("Velmar", "velmar", ALREADY_RUNNING))
                self.assertIn(f"127.0.0.1 port {PORT}", note["body"])
                self.assertEqual(second.stderr_lines, [f"velmar: {ALREADY_RUNNING}: {note['body']}"])
                self.assertEqual(second.stdout_lines, [])
                if holder == "Velmar":
                    self.assert_untouched(first, link)
                    after = os.lstat(link)
                    self.assertEqual((after.st_ino, after.st_mtime_ns), (link_before.st_ino, link_before.st_mtime_ns))
                else:
                    self.assertFalse(os.path.lexists(link), "nothing is prepared for a launch that stops")
                    self.assertEqual(windows_titled("Velmar6"), [])

    def test_second_launch_brings_the_window_forward(self):
        with WindowManager():
            for situation in ("behind another window", "minimized"):
                with self.case(situation):
                    home = self.home()
                    first = self.start_velmar(home)
                    window = velmar_window()
                    if situation == "behind another window":
                        self.helpers.append(start_x_client(
                            ["xmessage", "-name", "other", "-title", "other", "in front"],
                            lambda: windows_titled("other", ("other", "Xmessage")), "another window"))
                        front = windows_titled("other", ("other", "Xmessage"))[0]
                        wait_until(lambda: active_window() == front, "the other window to be active")
                    else:
                        wait_until(lambda: window_state(window) == "Normal", "Velmar's window to be managed")
                        minimize(window)
                        wait_until(lambda: window_state(window) == "Iconic", "Velmar's window to be minimized")
                    second = self.launch(home)
                    self.assertEqual(second.wait_exit(), 0, second.stderr_lines)
                    wait_until(lambda: active_window() == window and window_state(window) == "Normal",
                               "Velmar's window to be active")
                    self.assertEqual(self.notifications.since_last_check(), [])
                    self.assertEqual((second.stdout_lines, second.stderr_lines), ([], []))
                    self.assert_untouched(first, os.path.join(home.path, "Videos", "Velmar", "static"))

    def test_launches_at_the_same_moment_start_one_velmar(self):
        # A double click on the menu entry. Each round starts both launches
        # before either can have reached the port.
        for round_ in range(3):
            with self.case(round=round_):
                home = self.home()
                pair = [self.launch(home), self.launch(home)]
                wait_until(lambda: not all(l.running() for l in pair), "one launch to give way")
                loser = next(l for l in pair if not l.running())
                winner = next(l for l in pair if l is not loser)
                self.assertEqual(loser.wait_exit(), 1, (loser.stdout_lines, loser.stderr_lines))
                [note] = self.notifications.since_last_check()
                self.assertEqual(note["summary"], ALREADY_RUNNING)
                winner.wait_for_line("Backend started successfully.")
                self.assertEqual(winner.executable(), self.program)
                velmar_window()
                self.assertEqual(len(windows_titled("Velmar6")), 1)
                self.assertTrue(winner.running())


if __name__ == "__main__":
    unittest.main(verbosity=2)
