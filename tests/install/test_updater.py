"""velmar-update-yt-dlp, installed with `cmake --install` into a scratch
prefix, against fake yt-dlp releases served from 127.0.0.1 and signed with a
throwaway key: what it installs, what it refuses and why, two of it at once,
--status, the daily rule and the line that turns updates off; and the deno it
keeps for yt-dlp, from a fake npm registry whose package the test pins."""
import contextlib
import fcntl
import importlib.machinery
import importlib.util
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
from unittest import mock

from release import (ASSET, DENO_PACKAGE, SIGNATURE, SUMS, SYSTEM_VERSION, Asset, ReleaseServer,
                     SigningKeys, closed_port_url, deno_package, fake_deno, fake_yt_dlp, integrity,
                     npm_package, outdated_yt_dlp, release, runtime_program, sha256, sums_for,
                     tarball_name, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("VELMAR_SOURCE_DIR", os.path.join(HERE, "..", ".."))
BUILD_DIR = os.environ.get("VELMAR_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
PINNED_FINGERPRINT = "AC0CBBE6848D6A873464AF4E57CF65933B5A7581"
NOT_UPDATED = "velmar-update-yt-dlp: yt-dlp not updated: "
DAY = 24 * 60 * 60


def setUpModule():
    global STAGE, PREFIX, UPDATER, KEYS, KEYRING, SERVER
    STAGE = tempfile.mkdtemp(prefix="velmar-prefix-")
    PREFIX = os.path.join(STAGE, "usr")
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", PREFIX], check=True, stdout=subprocess.DEVNULL)
    UPDATER = os.path.join(PREFIX, "bin", "velmar-update-yt-dlp")
    KEYS = SigningKeys()
    KEYRING = KEYS.make("release")
    KEYS.make("stranger")
    SERVER = ReleaseServer()


def tearDownModule():
    SERVER.close()
    KEYS.close()
    shutil.rmtree(STAGE, ignore_errors=True)


class User:
    """A user's home with Debian's old yt-dlp on the search path, and the
    updater pointed at the test's release server, key and registry. Unless
    `runtime` is None, the user has a deno of their own, which the yt-dlp
    tests take for granted: then no deno is fetched."""

    def __init__(self, release_url=None, keyring=None, runtime=("deno", "2.4.0")):
        self.root = tempfile.mkdtemp(prefix="velmar-user-")
        self.user_bin = os.path.join(self.root, "user-bin")
        os.makedirs(self.user_bin)
        if runtime is not None:
            self.add_program(*runtime)
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.record = os.path.join(self.root, "yt-dlp-ran")
        self.system_bin = os.path.join(self.root, "system-bin")
        os.makedirs(self.system_bin)
        self.system_yt_dlp = os.path.join(self.system_bin, ASSET)
        with open(self.system_yt_dlp, "wb") as f:
            f.write(outdated_yt_dlp(self.record))
        os.chmod(self.system_yt_dlp, 0o755)
        self.env = {"HOME": self.home, "PATH": f"{self.user_bin}:{self.system_bin}:{SYSTEM_PATH}",
                    "LANG": "C.UTF-8", "VELMAR_YTDLP_RELEASE_URL": release_url or SERVER.url,
                    "VELMAR_DENO_REGISTRY_URL": SERVER.registry}
        if keyring is not False:
            self.env["VELMAR_YTDLP_KEYRING"] = keyring or KEYRING
        self.data = os.path.join(self.home, ".local", "share", "velmar")
        self.link = os.path.join(self.data, "bin", ASSET)
        self.copies = os.path.join(self.data, "yt-dlp")
        self.last_check = os.path.join(self.data, "last-check")
        self.settings = os.path.join(self.home, ".config", "velmar", "updates")
        self.runtime_link = os.path.join(self.data, "bin", "deno")
        self.runtime_copies = os.path.join(self.data, "deno")

    def add_program(self, name, version):
        """A deno or node of the user's own, first on the search path."""
        path = os.path.join(self.user_bin, name)
        with open(path, "wb") as f:
            f.write(runtime_program(name, version))
        os.chmod(path, 0o755)

    def pin(self, version, package):
        """The deno package that this Velmar pins; returns the package."""
        self.env["VELMAR_DENO_PIN"] = f"{version} {integrity(package)}"
        return package

    def runtime_in_use(self):
        """The folder of the deno that bin/deno runs, and what its --version
        says first; or None."""
        if not os.path.lexists(self.runtime_link):
            return None
        said = subprocess.run([self.runtime_link, "--version"], capture_output=True, text=True, timeout=60)
        return os.path.basename(os.path.dirname(os.path.realpath(self.runtime_link))), said.stdout.split("\n")[0]

    def runtime_folders(self):
        return sorted(os.listdir(self.runtime_copies)) if os.path.isdir(self.runtime_copies) else []
    def run(self, *args, uid=None):
        """Runs the updater; as `uid` (and the group of that number), when given."""
        as_user = {} if uid is None else {"user": uid, "group": uid, "extra_groups": []}
        return subprocess.run([UPDATER, *args], env=self.env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=600, **as_user)

    def start(self, *args):
        return subprocess.Popen([UPDATER, *args], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)

    def in_use(self):
        """The bytes and the version of what bin/yt-dlp runs, or None."""
        if not os.path.exists(self.link):
            return None
        with open(self.link, "rb") as f:
            data = f.read()
        version = subprocess.run([self.link, "--version"], capture_output=True, text=True, timeout=60)
        return data, version.stdout.strip()

    def files(self):
        """Every file under Velmar's data folder, relative to it."""
        found = set()
        for folder, dirs, names in os.walk(self.data):
            for name in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
                found.add(os.path.relpath(os.path.join(folder, name), self.data))
        return found

    def copy_folders(self):
        return sorted(os.listdir(self.copies)) if os.path.isdir(self.copies) else []

    def write_settings(self, text):
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        with open(self.settings, "w") as f:
            f.write(text)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def lock_is_free(user):
    with open(os.path.join(user.data, "update.lock"), "a") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
    return True


def status_lines(user):
    done = user.run("--status")
    return done.returncode, done.stdout.splitlines(), done.stderr


class UpdaterCase(unittest.TestCase):
    def setUp(self):
        self.users = []

    def tearDown(self):
        for user in self.users:
            user.remove()

    def user(self, **kwargs):
        user = User(**kwargs)
        self.users.append(user)
        return user

    def install(self, user, version, **faults):
        """Serves a good release of `version` and has `user` take it."""
        files = release(KEYS, version, user.record, **faults)
        SERVER.serve(files)
        done = user.run()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        self.assertEqual(user.in_use(), (files[ASSET].data, version))
        return files, done.stdout

    def assert_no_leftovers(self, user, versions, runtimes=()):
        """Only the links, one folder per kept copy, the lock, the record and
        the newest version installed."""
        folders = user.copy_folders()
        self.assertEqual(sorted(f.split("-")[0] for f in folders), sorted(versions), folders)
        expected = {"bin/yt-dlp", "update.lock", "last-check", "yt-dlp-floor"}
        for folder in folders:
            expected |= {f"yt-dlp/{folder}/yt-dlp", f"yt-dlp/{folder}/version"}
        runtime_folders = user.runtime_folders()
        self.assertEqual(sorted(f.split("-")[0] for f in runtime_folders), sorted(runtimes), runtime_folders)
        if runtimes:
            expected.add("bin/deno")
        for folder in runtime_folders:
            expected |= {f"deno/{folder}/deno", f"deno/{folder}/version", f"deno/{folder}/source"}
        self.assertEqual(user.files(), expected)


class UpdaterTest(UpdaterCase):
    def test_a_good_release_is_installed_and_the_previous_copy_kept(self):
        user = self.user()
        code, lines, _ = status_lines(user)
        self.assertEqual(code, 0)
        self.assertEqual(lines[:3], [f"yt-dlp in use: {SYSTEM_VERSION}",
                                     "from: the search path (Velmar has no copy of its own)",
                                     f"path: {user.system_yt_dlp}"])
        self.assertEqual(lines[3:], ["JavaScript runtime: none; Velmar fetches deno once it has a yt-dlp of its own",
                                     "yt-dlp finds: no runtime; this yt-dlp names none, as one too old to use any",
                                     "updates: on; not checked yet"])

        first, out = self.install(user, "2099.01.01")
        self.assertEqual(out, "yt-dlp 2099.01.01 installed\n")
        self.assertEqual(SERVER.asked_for(), [SUMS, SIGNATURE, ASSET])
        self.assertTrue(os.path.islink(user.link))
        self.assertEqual(os.stat(user.link).st_mode & 0o777, 0o755)
        self.assert_no_leftovers(user, ["2099.01.01"])
        code, lines, _ = status_lines(user)
        self.assertEqual(code, 0)
        self.assertEqual(lines[0], "yt-dlp in use: 2099.01.01")
        self.assertRegex(lines[1], r"^from: Velmar's updates, installed \d{4}-\d\d-\d\d \d\d:\d\d$")
        self.assertEqual(lines[2], f"path: {user.link}")
        self.assertEqual(lines[3:5], ["JavaScript runtime: deno-2.4.0, your own; Velmar fetches none",
                                      "yt-dlp finds: deno-2.4.0"])
        self.assertRegex(lines[5], r"^updates: on; last check \d{4}-\d\d-\d\d \d\d:\d\d: "
                                   r"yt-dlp 2099\.01\.01 installed$")

        # The same release again: only the signed list is fetched.
        SERVER.serve(first)
        done = user.run()
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "yt-dlp 2099.01.01 is up to date\n", ""))
        self.assertEqual(SERVER.asked_for(), [SUMS, SIGNATURE])
        self.assertEqual(user.in_use(), (first[ASSET].data, "2099.01.01"))

        _, out = self.install(user, "2099.02.02")
        self.assertEqual(out, "yt-dlp 2099.02.02 installed; the previous copy, 2099.01.01, is kept\n")
        self.assert_no_leftovers(user, ["2099.01.01", "2099.02.02"])
        [previous] = [f for f in user.copy_folders() if f.startswith("2099.01.01")]
        with open(os.path.join(user.copies, previous, ASSET), "rb") as f:
            self.assertEqual(f.read(), first[ASSET].data)
        _, lines, _ = status_lines(user)
        self.assertEqual(lines[0], "yt-dlp in use: 2099.02.02")
        self.assertEqual(lines[3], f"previous copy: 2099.01.01, kept in {os.path.join(user.copies, previous)}")

        # Only the copy in use and the one before it are kept.
        self.install(user, "2099.03.03")
        self.assert_no_leftovers(user, ["2099.02.02", "2099.03.03"])

    def test_a_failed_update_leaves_the_copy_in_use_and_says_why(self):
        other = fake_yt_dlp("2099.02.02", "/dev/null")
        cases = [
            # name, what the faulty release changes, the one-line reason
            ("wrong checksum",
             dict(sums=sums_for({ASSET: b"not this file"})),
             r"yt-dlp does not match its SHA-256 in the signed SHA2-256SUMS"),
            ("checksum list without yt-dlp",
             dict(sums=sums_for({"yt-dlp_linux": b"x", "yt-dlp.exe": b"y"})),
             r"the signed SHA2-256SUMS lists no yt-dlp"),
            ("signature of another checksum list",
             dict(signature=KEYS.sign("release", sums_for({ASSET: other}))),
             r"SHA2-256SUMS is not signed by yt-dlp's signing key: the signature does not match it"),
            ("signature by another key",
             dict(signer="stranger"),
             r"SHA2-256SUMS is not signed by yt-dlp's signing key: it is signed by another key"),
            ("signature that is no signature",
             dict(signature=b"-----BEGIN PGP SIGNATURE-----\n\nbm90aGluZw==\n-----END PGP SIGNATURE-----\n"),
             r"SHA2-256SUMS is not signed by yt-dlp's signing key: no valid signature found"),
            ("missing signature",
             dict(assets={SIGNATURE: Asset("missing")}),
             r"SHA2-256SUMS\.sig: the server answered 404 Not Found"),
            ("server error",
             dict(assets={SUMS: Asset("error")}),
             r"SHA2-256SUMS: the server answered 500 Internal Server Error"),
            ("--version fails",
             dict(program=fake_yt_dlp("2099.02.02", "/dev/null", version_works=False)),
             r"the new yt-dlp failed to run: --version ended with status 1: SyntaxError: invalid syntax"),
            ("older than the copy in use",
             dict(program=fake_yt_dlp("2098.12.31", "/dev/null")),
             r"the release offered, 2098\.12\.31, is older than the copy in use, 2099\.01\.01"),
            ("truncated download",
             dict(assets={ASSET: Asset("truncated", other)}),
             rf"the download of yt-dlp was cut off after {len(other) // 2} of {len(other)} bytes"),
            ("too large, as announced",
             dict(assets={ASSET: Asset("huge")}),
             r"yt-dlp is 10240 MiB, more than the 64 MiB allowed"),
            ("too large, without a length",
             dict(assets={ASSET: Asset("endless")}),
             r"yt-dlp is larger than the 64 MiB allowed"),
            ("server that stops sending",
             dict(assets={ASSET: Asset("stalled", other)}),
             r"yt-dlp: no data for 30 s"),
            ("unreachable server", "unreachable",
             r"cannot reach 127\.0\.0\.1:\d+: Connection refused"),
            # Answers that the HTTP client takes apart only with an exception.
            ("redirect to a malformed IPv6 address",
             dict(assets={ASSET: Asset("moved", b"http://[::1/yt-dlp")}),
             r"yt-dlp: the server's answer cannot be used: Invalid IPv6 URL"),
            ("redirect to a host name with a label of 70 characters",
             dict(assets={ASSET: Asset("moved", b"http://" + b"a" * 70 + b".test/yt-dlp")}),
             r"yt-dlp: the server's answer cannot be used: .*label empty or too long.*"),
            ("a length in digits other than ASCII",
             dict(assets={ASSET: Asset(data=other, length="\u00b2")}),
             r"yt-dlp: the server's answer cannot be used: Content-Length: \u00b2"),
        ]
        for name, faults, reason in cases:
            with self.subTest(name):
                user = self.user()
                before, _ = self.install(user, "2099.01.01")
                if faults == "unreachable":
                    user.env["VELMAR_YTDLP_RELEASE_URL"] = closed_port_url()
                else:
                    SERVER.serve(release(KEYS, "2099.02.02", user.record, **faults))
                done = user.run()
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")
                self.assertRegex(done.stderr, rf"^{re.escape(NOT_UPDATED)}{reason}\n\Z")
                self.assertEqual(user.in_use(), (before[ASSET].data, "2099.01.01"))
                self.assert_no_leftovers(user, ["2099.01.01"])
                with open(user.last_check) as f:
                    self.assertEqual(f.read(), done.stderr[len("velmar-update-yt-dlp: "):])
                _, lines, _ = status_lines(user)
                self.assertEqual(lines[0], "yt-dlp in use: 2099.01.01")

    def test_a_first_update_that_fails_leaves_the_system_yt_dlp_in_use(self):
        user = self.user(release_url=closed_port_url())
        done = user.run()
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, rf"^{re.escape(NOT_UPDATED)}cannot reach .*\n\Z")
        self.assertFalse(os.path.lexists(user.link))
        self.assertEqual(user.copy_folders(), [])
        _, lines, _ = status_lines(user)
        self.assertEqual(lines[:2], [f"yt-dlp in use: {SYSTEM_VERSION}",
                                     "from: the search path (Velmar has no copy of its own)"])
        self.assertRegex(lines[-1], r"^updates: on; last check .*: yt-dlp not updated: cannot reach ")

    def test_never_older_than_what_ran_before(self):
        def fresh(user):
            pass

        def newer_copy_removed(user):
            self.install(user, "2099.02.02")
            shutil.rmtree(user.copies)
            os.unlink(user.link)

        cases = [
            # name, what happened before, the version offered, the one-line reason (None: installed)
            ("older than the system's yt-dlp, on the first update", fresh, "2021.12.01",
             f"the release offered, 2021.12.01, is older than the system's yt-dlp, {SYSTEM_VERSION}"),
            ("the system's own version", fresh, SYSTEM_VERSION, None),
            ("older than the newest Velmar installed, whose copies are gone", newer_copy_removed, "2099.01.01",
             "the release offered, 2099.01.01, is older than 2099.02.02, the newest Velmar has installed"),
        ]
        for name, before, version, reason in cases:
            with self.subTest(name):
                user = self.user()
                before(user)
                floor = read_text(os.path.join(user.data, "yt-dlp-floor"))
                files = release(KEYS, version, user.record)
                SERVER.serve(files)
                done = user.run()
                if reason is None:
                    self.assertEqual((done.returncode, done.stdout, done.stderr), (0, f"yt-dlp {version} installed\n", ""))
                    self.assertEqual(user.in_use(), (files[ASSET].data, version))
                    continue
                self.assertEqual((done.returncode, done.stdout, done.stderr), (1, "", f"{NOT_UPDATED}{reason}\n"))
                self.assertIsNone(user.in_use())
                self.assertEqual(user.copy_folders(), [])
                self.assertEqual(read_text(os.path.join(user.data, "yt-dlp-floor")), floor)

    def test_a_yt_dlp_the_user_put_in_its_place_is_left_alone(self):
        for name, make in [("a file", lambda path: shutil.copy("/bin/true", path)),
                           ("a link elsewhere", lambda path: os.symlink("/bin/true", path))]:
            with self.subTest(name):
                user = self.user()
                SERVER.serve(release(KEYS, "2099.01.01", user.record))
                os.makedirs(os.path.dirname(user.link))
                make(user.link)
                before = os.lstat(user.link)
                done = user.run()
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, f"{NOT_UPDATED}{user.link} was not put there by Velmar; "
                                              "move it elsewhere to have Velmar's updates\n")
                after = os.lstat(user.link)
                self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
                self.assertEqual(SERVER.asked_for(), [])

    def test_a_release_address_that_redirects_is_followed(self):
        # yt-dlp's address of the latest release answers every file with a
        # redirect to the release's own address, and that one with another to
        # where the file is stored.
        user = self.user()
        files = release(KEYS, "2099.01.01", user.record)
        moved = {}
        for name, asset in files.items():
            moved[name] = Asset("moved", f"{SERVER.url}/tag-{name}".encode())
            moved[f"tag-{name}"] = Asset("moved", f"/download/stored-{name}".encode())
            moved[f"stored-{name}"] = asset
        SERVER.serve(moved)
        done = user.run()
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "yt-dlp 2099.01.01 installed\n", ""))
        self.assertEqual(SERVER.asked_for(), [step + name for name in (SUMS, SIGNATURE, ASSET)
                                              for step in ("", "tag-", "stored-")])
        self.assertEqual(user.in_use(), (files[ASSET].data, "2099.01.01"))
        self.assert_no_leftovers(user, ["2099.01.01"])

    def test_needs_no_root(self):
        # The test command runs as root. A user who may write nowhere but in
        # their home still gets the update, so nothing else is written to.
        if os.geteuid() != 0:
            self.skipTest("not root: every other test here already runs the updater unprivileged")
        nobody = 65534
        user = self.user()
        user.env["VELMAR_YTDLP_KEYRING"] = os.path.join(user.root, "keyring.gpg")
        shutil.copy(KEYRING, user.env["VELMAR_YTDLP_KEYRING"])  # the tests' key folder is root's alone
        os.chmod(STAGE, 0o755)  # mkdtemp's 0700 would hide the installed updater from the user
        for folder, dirs, names in os.walk(user.root):
            for path in [folder] + [os.path.join(folder, n) for n in dirs + names]:
                os.lchown(path, nobody, nobody)
        files = release(KEYS, "2099.01.01", user.record)
        SERVER.serve(files)
        done = user.run(uid=nobody)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "yt-dlp 2099.01.01 installed\n", ""))
        self.assertEqual(user.in_use(), (files[ASSET].data, "2099.01.01"))
        self.assert_no_leftovers(user, ["2099.01.01"])
        owners = {os.lstat(os.path.join(user.data, f)).st_uid for f in user.files()}
        self.assertEqual(owners, {nobody})
        status = user.run("--status", uid=nobody)
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertEqual(status.stdout.splitlines()[0], "yt-dlp in use: 2099.01.01")

    def test_two_updaters_at_once_install_one_copy(self):
        user = self.user()
        gate = threading.Event()
        files = release(KEYS, "2099.01.01", user.record, assets={})
        files[SUMS].gate = gate
        SERVER.serve(files)
        first = user.start()
        self.addCleanup(first.kill)
        SERVER.wait_for_request(SUMS)
        # The second one starts while the first is between fetching and
        # switching, and must wait for it.
        second = user.start()
        self.addCleanup(second.kill)
        self.assertEqual(second.stderr.readline(),
                         "velmar-update-yt-dlp: waiting for another update of yt-dlp to finish\n")
        gate.set()
        outcomes = [p.communicate(timeout=600) + (p.returncode,) for p in (first, second)]
        self.assertEqual(outcomes, [("yt-dlp 2099.01.01 installed\n", "", 0),
                                    ("yt-dlp 2099.01.01 is up to date\n", "", 0)])
        self.assertEqual(SERVER.asked_for().count(ASSET), 1)
        self.assertEqual(user.in_use(), (files[ASSET].data, "2099.01.01"))
        self.assert_no_leftovers(user, ["2099.01.01"])

    def test_status_tells_what_is_in_use_and_where_it_comes_from(self):
        user = self.user()
        self.install(user, "2099.01.01")
        [copy] = user.copy_folders()

        def copy_removed():
            shutil.rmtree(os.path.join(user.copies, copy))

        def nothing_anywhere():
            user.env["PATH"] = SYSTEM_PATH.replace("/usr/bin:", "").replace(":/bin", "")

        def put_by_hand():
            os.unlink(user.link)
            shutil.copy(user.system_yt_dlp, user.link)

        def turned_off():
            user.write_settings("off\n")

        def unreadable_setting():
            user.write_settings("no\n")

        theirs = [re.escape("JavaScript runtime: deno-2.4.0, your own; Velmar fetches none"),
                  re.escape("yt-dlp finds: deno-2.4.0")]
        none_when_off = re.escape("JavaScript runtime: none; with updates off Velmar fetches none, "
                                  "and YouTube may lack formats")
        too_old = re.escape("yt-dlp finds: no runtime; this yt-dlp names none, as one too old to use any")
        cases = [
            # name, change to the case before, exit status, expected lines (regular expressions)
            ("Velmar's own copy", None, 0,
             [r"yt-dlp in use: 2099\.01\.01", r"from: Velmar's updates, installed .*",
              re.escape(f"path: {user.link}"), *theirs,
              r"updates: on; last check .*: yt-dlp 2099\.01\.01 installed"]),
            ("turned off", turned_off, 0,
             [r"yt-dlp in use: 2099\.01\.01", r"from: .*", r"path: .*", *theirs,
              re.escape(f"updates: off ({user.settings}); last check ") + r".*"]),
            ("a setting it cannot read", unreadable_setting, 0,
             [r"yt-dlp in use: 2099\.01\.01", r"from: .*", r"path: .*", *theirs,
              re.escape(f"updates: off ({user.settings}, line 1: expected \"on\" or \"off\", not 'no'); ") + ".*"]),
            ("its copy removed", copy_removed, 0,
             [re.escape(f"yt-dlp in use: {SYSTEM_VERSION}"),
              re.escape("from: the search path (Velmar has no copy of its own)"),
              re.escape(f"path: {user.system_yt_dlp}"), none_when_off, too_old, r"updates: .*"]),
            ("none at all", nothing_anywhere, 1,
             [r"yt-dlp in use: none \(not on the search path\)", none_when_off, r"updates: .*"]),
            ("one put in its place by hand", put_by_hand, 0,
             [re.escape(f"yt-dlp in use: {SYSTEM_VERSION}"),
              re.escape("from: put there by hand, not by Velmar's updates"),
              re.escape(f"path: {user.link}"), none_when_off, too_old, r"updates: .*"]),
        ]
        for name, change, code, expected in cases:
            with self.subTest(name):
                if change:
                    change()
                done = user.run("--status")
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                lines = done.stdout.splitlines()
                self.assertEqual(len(lines), len(expected), lines)
                for line, pattern in zip(lines, expected):
                    self.assertRegex(line, f"^{pattern}$")

    def test_checks_at_most_once_a_day_and_not_when_turned_off(self):
        ago = lambda hours: time.time() - hours * 3600  # noqa: E731
        cases = [
            # name, settings file, last check (time or None), arguments, checks?, exit status, output
            ("never checked", None, None, ["--if-due"], True, 0, "yt-dlp 2099.01.01 installed\n"),
            ("checked 23 hours ago", None, ago(23), ["--if-due"], False, 0, ""),
            ("checked 25 hours ago", None, ago(25), ["--if-due"], True, 0, "yt-dlp 2099.01.01 installed\n"),
            ("clock set back since", None, ago(-48), ["--if-due"], True, 0, "yt-dlp 2099.01.01 installed\n"),
            ("asked for by hand an hour after a check", None, ago(1), [], True, 0,
             "yt-dlp 2099.01.01 installed\n"),
            ("turned off", "off\n", None, ["--if-due"], False, 0, ""),
            ("turned off, with a comment and spaces", "# no updates here\n  OFF  # says me\n", None,
             ["--if-due"], False, 0, ""),
            ("turned off, asked for by hand", "off\n", None, [], False, 0,
             "yt-dlp updates are turned off in {settings}\n"),
            ("turned off then on again", "off\non\n", None, ["--if-due"], True, 0,
             "yt-dlp 2099.01.01 installed\n"),
            ("a line it cannot read", "of\n", None, ["--if-due"], False, 1,
             NOT_UPDATED + "{settings}, line 1: expected \"on\" or \"off\", not 'of'\n"),
            ("turned off, while Velmar runs", "off\n", None, ["--auto", "PID"], False, 0, ""),
            ("due, while Velmar runs", None, None, ["--auto", "PID"], True, 0, ""),
        ]
        for name, settings, last_check, args, checks, code, output in cases:
            with self.subTest(name):
                user = self.user()
                files = release(KEYS, "2099.01.01", user.record)
                SERVER.serve(files)
                if settings is not None:
                    user.write_settings(settings)
                if last_check is not None:
                    os.makedirs(user.data)
                    with open(user.last_check, "w") as f:
                        f.write("yt-dlp 2099.01.01 is up to date\n")
                    os.utime(user.last_check, (last_check, last_check))
                if "PID" in args:
                    # A Velmar that has ended already: one check, then out.
                    ended = subprocess.Popen(["true"])
                    ended.wait()
                    args = [a.replace("PID", str(ended.pid)) for a in args]
                before = os.stat(user.last_check).st_mtime if last_check else None
                done = user.run(*args)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertEqual(done.stdout + done.stderr, output.format(settings=user.settings))
                if checks:
                    self.assertEqual(SERVER.asked_for(), [SUMS, SIGNATURE, ASSET])
                    self.assertEqual(user.in_use(), (files[ASSET].data, "2099.01.01"))
                    self.assertGreater(os.stat(user.last_check).st_mtime, time.time() - 3600)
                else:
                    self.assertEqual(SERVER.asked_for(), [])
                    self.assertIsNone(user.in_use())
                    if before is None:
                        self.assertFalse(os.path.exists(user.last_check))
                    else:
                        self.assertEqual(os.stat(user.last_check).st_mtime, before)

    def test_auto_checks_at_once_and_ends_with_velmar(self):
        user = self.user()
        files = release(KEYS, "2099.01.01", user.record)
        SERVER.serve(files)
        velmar = subprocess.Popen(["sleep", "86400"])
        self.addCleanup(velmar.kill)
        auto = user.start("--auto", str(velmar.pid))
        self.addCleanup(auto.kill)
        wait_until(lambda: user.in_use() == (files[ASSET].data, "2099.01.01"), "the update in the background")
        wait_until(lambda: read_text(user.last_check) == "yt-dlp 2099.01.01 installed\n", "the outcome")
        self.assertIsNone(auto.poll(), "it keeps watching while Velmar runs")
        velmar.send_signal(signal.SIGTERM)
        velmar.wait()
        self.assertEqual(auto.wait(timeout=120), 0)
        self.assertEqual(auto.communicate(), ("", ""))
        self.assertEqual(SERVER.asked_for(), [SUMS, SIGNATURE, ASSET])

    def test_auto_outlives_a_check_that_fails_and_frees_the_lock(self):
        cases = [
            # name, what the server answers, the run's deadline in seconds, the one-line reason
            # A header byte now and then keeps every single read alive; only
            # the deadline for the whole run ends the check.
            ("a head that never ends", {SUMS: Asset("slow-head")}, "2",
             "SHA2-256SUMS took too long to download"),
            ("a malformed answer", {SUMS: Asset(data=b"x", length="\u00b2")}, None,
             "SHA2-256SUMS: the server's answer cannot be used: Content-Length: \u00b2"),
        ]
        for name, files, deadline, reason in cases:
            with self.subTest(name):
                user = self.user()
                if deadline:
                    user.env["VELMAR_UPDATE_DEADLINE_SECONDS"] = deadline
                SERVER.serve(files)
                velmar = subprocess.Popen(["sleep", "86400"])
                self.addCleanup(velmar.kill)
                auto = user.start("--auto", str(velmar.pid))
                self.addCleanup(auto.kill)
                wait_until(lambda: read_text(user.last_check) == f"yt-dlp not updated: {reason}\n",
                           "the check to give up")
                wait_until(lambda: lock_is_free(user), "the lock to be free")
                self.assertIsNone(auto.poll(), "it keeps watching while Velmar runs")
                # A check by hand neither waits nor fails.
                good = release(KEYS, "2099.01.01", user.record)
                SERVER.serve(good)
                done = user.run()
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, "yt-dlp 2099.01.01 installed\n", ""))
                self.assertEqual(user.in_use(), (good[ASSET].data, "2099.01.01"))
                velmar.kill()
                velmar.wait()
                self.assertEqual(auto.wait(timeout=120), 0)

    def test_usage(self):
        user = self.user()
        for args in (["--bogus"], ["--auto"], ["--auto", "x"], ["--status", "--if-due"]):
            with self.subTest(args=args):
                done = user.run(*args)
                self.assertEqual(done.returncode, 2)
                self.assertTrue(done.stderr.startswith("usage: velmar-update-yt-dlp "), done.stderr)
        self.assertEqual(os.listdir(user.home), [])


PINNED = "2.99.0"
NOT_INSTALLED = "velmar-update-yt-dlp: deno not installed: "


def link_entry(name, kind, target):
    entry = tarfile.TarInfo(name)
    entry.type, entry.linkname = kind, target
    return entry


def claimed_entry(name, size):
    """An entry whose header claims `size` bytes, with none behind it."""
    entry = tarfile.TarInfo(name)
    entry.size, entry.mode = size, 0o755
    return entry


class RuntimeTest(UpdaterCase):
    """deno for Velmar's yt-dlp, from the fake registry, pinned by the test
    the way Velmar pins the real package."""

    def serve(self, user, packages, yt_dlp="2099.01.01"):
        """A release of yt-dlp, and deno's packages by version (bytes or
        Asset) under their registry paths."""
        files = release(KEYS, yt_dlp, user.record)
        for version, package in packages.items():
            asset = package if isinstance(package, Asset) else Asset(data=package)
            files[f"/registry/@deno/{DENO_PACKAGE}/-/{tarball_name(version)}"] = asset
        SERVER.serve(files)
        return files

    def runtime_lines(self, user):
        """The lines of --status between the yt-dlp in use and the updates."""
        done = user.run("--status")
        self.assertEqual(done.stderr, "")
        lines = done.stdout.splitlines()
        first = next(i for i, line in enumerate(lines) if line.startswith("JavaScript runtime: "))
        return lines[first:-1]

    def test_the_pinned_deno_comes_with_velmars_yt_dlp_and_is_kept(self):
        user = self.user(runtime=None)
        package = user.pin(PINNED, deno_package(PINNED))
        self.serve(user, {PINNED: package})
        done = user.run()
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, f"yt-dlp 2099.01.01 installed\ndeno {PINNED} installed\n", ""))
        self.assertEqual(SERVER.asked_for(), [SUMS, SIGNATURE, ASSET, tarball_name(PINNED)])
        [folder] = user.runtime_folders()
        self.assertEqual(user.runtime_in_use(), (folder, f"deno {PINNED} (stable, release, x86_64-unknown-linux-gnu)"))
        self.assertEqual(os.stat(user.runtime_link).st_mode & 0o777, 0o755)
        self.assert_no_leftovers(user, ["2099.01.01"], [PINNED])
        lines = self.runtime_lines(user)
        self.assertEqual(lines[0], f"JavaScript runtime: deno {PINNED}")
        self.assertRegex(lines[1], rf"^from: Velmar's updates, the npm package @deno/{DENO_PACKAGE} "
                                   rf"{re.escape(PINNED)} with the SHA-512 Velmar pins, installed \d{{4}}-.*$")
        self.assertEqual(lines[2:], [f"path: {user.runtime_link}", f"yt-dlp finds: deno-{PINNED}"])
        self.assertEqual(read_text(user.last_check), f"yt-dlp 2099.01.01 installed\ndeno {PINNED} installed\n")
        self.assertRegex(user.run("--status").stdout.splitlines()[-1],
                         rf"^updates: on; last check .*: yt-dlp 2099\.01\.01 installed; deno {re.escape(PINNED)} installed$")

        # The next check finds it in place, and fetches nothing for it.
        self.serve(user, {PINNED: package})
        done = user.run()
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "yt-dlp 2099.01.01 is up to date\n", ""))
        self.assertEqual(SERVER.asked_for(), [SUMS, SIGNATURE])

        # A new Velmar pins a new deno: it comes, and the one before is kept.
        for version, kept in (("2.99.1", ["2.99.0", "2.99.1"]), ("2.99.2", ["2.99.1", "2.99.2"])):
            previous = user.runtime_in_use()[1].split()[1]
            self.serve(user, {version: user.pin(version, deno_package(version))})
            done = user.run()
            self.assertEqual((done.returncode, done.stdout, done.stderr),
                             (0, f"yt-dlp 2099.01.01 is up to date\n"
                                 f"deno {version} installed; the previous copy, {previous}, is kept\n", ""))
            self.assertEqual(user.runtime_in_use()[1].split()[1], version)
            self.assert_no_leftovers(user, ["2099.01.01"], kept)

    def test_a_package_that_fails_a_check_is_refused_and_the_deno_in_use_stays(self):
        good = deno_package("2.99.1")
        evil = os.path.join(tempfile.gettempdir(), f"velmar-evil-{os.getpid()}")
        tarball = re.escape(tarball_name("2.99.1"))
        cases = [
            # name, what the registry serves, the integrity pinned (None: of what is served), the one-line reason
            ("a hash that differs", good, integrity(good + b"\0"),
             rf"{tarball} does not match the SHA-512 pinned in Velmar"),
            ("a download cut short", Asset("truncated", good), integrity(good),
             rf"the download of {tarball} was cut off after {len(good) // 2} of {len(good)} bytes"),
            ("a package cut short, pinned as it is", good[:len(good) // 2], None,
             r"the deno package is damaged: .+"),
            ("a path up out of its folder", npm_package([("package/deno", fake_deno("2.99.1")), ("../evil", b"x")]),
             None, r"the deno package holds a path outside its folder: \.\./evil"),
            ("a path that climbs out further down",
             npm_package([("package/../../evil", b"x"), ("package/deno", fake_deno("2.99.1"))]),
             None, r"the deno package holds a path outside its folder: package/\.\./\.\./evil"),
            ("an absolute path", npm_package([("package/deno", fake_deno("2.99.1")), (evil, b"x")]),
             None, rf"the deno package holds a path outside its folder: {re.escape(evil)}"),
            ("deno as a symbolic link", npm_package([link_entry("package/deno", tarfile.SYMTYPE, "/bin/true")]),
             None, r"the deno package holds a link: package/deno"),
            ("deno as a hard link",
             npm_package([("package/README.md", fake_deno("2.99.1")),
                          link_entry("package/deno", tarfile.LNKTYPE, "package/README.md")]),
             None, r"the deno package holds a link: package/deno"),
            ("a deno larger than allowed", npm_package([claimed_entry("package/deno", 257 * 1024 * 1024)]),
             None, r"the deno package unpacks to more than the 256 MiB allowed"),
            ("a package larger than allowed", Asset("huge"), integrity(good),
             rf"{tarball} is 10240 MiB, more than the 128 MiB allowed"),
            ("no deno in it", npm_package([("package/README.md", b"deno\n")]), None,
             r"the deno package holds no package/deno"),
            ("a deno that does not run", deno_package("2.99.1", works=False), None,
             r"the new deno failed to run: --version ended with status 127: "
             r"error while loading shared libraries: libfake\.so\.1"),
            ("a deno of another version", deno_package("2.98.0"), None,
             r"the new deno is 2\.98\.0, not the pinned 2\.99\.1"),
            ("missing from the registry", Asset("missing"), integrity(good),
             rf"{tarball}: the server answered 404 Not Found"),
        ]
        for name, served, pinned, reason in cases:
            with self.subTest(name):
                user = self.user(runtime=None)
                self.serve(user, {PINNED: user.pin(PINNED, deno_package(PINNED))})
                self.assertEqual(user.run().returncode, 0)
                before = user.runtime_in_use()
                user.env["VELMAR_DENO_PIN"] = f"2.99.1 {pinned or integrity(served)}"
                self.serve(user, {"2.99.1": served})
                done = user.run()
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "yt-dlp 2099.01.01 is up to date\n")
                self.assertRegex(done.stderr, rf"^{re.escape(NOT_INSTALLED)}{reason}\n\Z")
                self.assertEqual(user.runtime_in_use(), before)
                self.assert_no_leftovers(user, ["2099.01.01"], [PINNED])
                self.assertEqual(read_text(user.last_check),
                                 "yt-dlp 2099.01.01 is up to date\n" + done.stderr[len("velmar-update-yt-dlp: "):])
                self.assertEqual(self.runtime_lines(user)[0], f"JavaScript runtime: deno {PINNED}")
                self.assertFalse(os.path.lexists(evil))
                self.assertFalse(os.path.lexists(os.path.join(user.runtime_copies, "evil")))

    def test_a_runtime_that_yt_dlp_finds_of_the_users_own_is_used_and_nothing_fetched(self):
        node_for_yt_dlp = "--js-runtimes node\n"
        cases = [
            # name, the user's programs, yt-dlp's configuration, what yt-dlp finds with Velmar's folder
            # (None: Velmar's deno is fetched, and yt-dlp finds it first)
            ("deno 2.4", [("deno", "2.4.0")], None, "deno-2.4.0"),
            ("node 22 that yt-dlp is set to use", [("node", "22.1.0")], node_for_yt_dlp, "node-22.1.0"),
            # yt-dlp uses node only when told to: a node it ignores helps nobody.
            ("node 22 that yt-dlp leaves alone", [("node", "22.1.0")], None, None),
            ("deno older than 2.3", [("deno", "2.2.9")], None, None),
            ("node older than 22, set to be used", [("node", "20.19.0")], node_for_yt_dlp, None),
        ]
        for name, programs, config, theirs in cases:
            with self.subTest(name):
                user = self.user(runtime=None)
                for program in programs:
                    user.add_program(*program)
                if config is not None:
                    os.makedirs(os.path.join(user.home, ".config", "yt-dlp"))
                    with open(os.path.join(user.home, ".config", "yt-dlp", "config"), "w") as f:
                        f.write(config)
                self.serve(user, {PINNED: user.pin(PINNED, deno_package(PINNED))})
                done = user.run()
                self.assertEqual(done.stderr, "")
                if theirs is not None:
                    self.assertEqual(done.stdout, "yt-dlp 2099.01.01 installed\n")
                    self.assertNotIn(tarball_name(PINNED), SERVER.asked_for())
                    self.assertIsNone(user.runtime_in_use())
                    self.assertEqual(self.runtime_lines(user), [
                        f"JavaScript runtime: {theirs}, your own; Velmar fetches none", f"yt-dlp finds: {theirs}"])
                else:
                    self.assertEqual(done.stdout, f"yt-dlp 2099.01.01 installed\ndeno {PINNED} installed\n")
                    lines = self.runtime_lines(user)
                    self.assertEqual(lines[0], f"JavaScript runtime: deno {PINNED}")
                    self.assertRegex(lines[-1], rf"^yt-dlp finds: deno-{re.escape(PINNED)}(, .*)?$")

    def test_velmars_deno_gives_way_to_one_of_the_users_own(self):
        user = self.user(runtime=None)
        self.serve(user, {PINNED: user.pin(PINNED, deno_package(PINNED))})
        self.assertEqual(user.run().returncode, 0)
        self.assertIsNotNone(user.runtime_in_use())
        user.add_program("deno", "2.5.0")
        done = user.run()
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, "yt-dlp 2099.01.01 is up to date\n"
                             "deno: yt-dlp finds your own deno-2.5.0; Velmar's deno is no longer used\n", ""))
        self.assertFalse(os.path.lexists(user.runtime_link))
        self.assertEqual(self.runtime_lines(user), ["JavaScript runtime: deno-2.5.0, your own; Velmar fetches none",
                                                    "yt-dlp finds: deno-2.5.0"])

    def test_nothing_is_fetched_without_velmars_yt_dlp_or_with_updates_off(self):
        def first_update_failed(user):
            files = self.serve(user, {PINNED: user.pin(PINNED, deno_package(PINNED))})
            files[SUMS] = Asset("missing")
            done = user.run()
            self.assertEqual((done.returncode, done.stdout), (1, ""))
            self.assertEqual(done.stderr, NOT_UPDATED + "SHA2-256SUMS: the server answered 404 Not Found\n")

        def turned_off(user):
            self.serve(user, {PINNED: user.pin(PINNED, deno_package(PINNED))})
            user.write_settings("off\n")
            done = user.run()
            self.assertEqual((done.returncode, done.stderr), (0, ""))

        def put_by_hand(user):
            self.serve(user, {PINNED: user.pin(PINNED, deno_package(PINNED))})
            os.makedirs(os.path.dirname(user.link))
            shutil.copy(user.system_yt_dlp, user.link)
            self.assertEqual(user.run().returncode, 1)

        def deno_failed(user):
            self.serve(user, {PINNED: Asset("missing")})
            user.pin(PINNED, deno_package(PINNED))
            done = user.run()
            self.assertEqual((done.returncode, done.stdout), (1, "yt-dlp 2099.01.01 installed\n"))
            self.assertEqual(done.stderr, f"{NOT_INSTALLED}{tarball_name(PINNED)}: the server answered 404 Not Found\n")

        def yt_dlp_then_off(user):
            deno_failed(user)
            user.write_settings("off\n")

        too_old = "yt-dlp finds: no runtime; this yt-dlp names none, as one too old to use any"
        off = "JavaScript runtime: none; with updates off Velmar fetches none, and YouTube may lack formats"
        cases = [
            # name, what happened, was deno asked for?, --status about the runtime
            ("the first update failed", first_update_failed, False,
             ["JavaScript runtime: none; Velmar fetches deno once it has a yt-dlp of its own", too_old]),
            ("updates off from the start", turned_off, False, [off, too_old]),
            ("a yt-dlp put in Velmar's folder by hand", put_by_hand, False,
             ["JavaScript runtime: none; Velmar fetches deno once it has a yt-dlp of its own", too_old]),
            # yt-dlp's update counts, and downloads go on without the runtime.
            ("Velmar's yt-dlp came but deno failed", deno_failed, True,
             ["JavaScript runtime: none yet, so YouTube may lack formats; the next check fetches deno",
              "yt-dlp finds: none"]),
            ("then updates were turned off", yt_dlp_then_off, True, [off, "yt-dlp finds: none"]),
        ]
        for name, happened, asked, expected in cases:
            with self.subTest(name):
                user = self.user(runtime=None)
                happened(user)
                self.assertEqual(tarball_name(PINNED) in SERVER.asked_for(), asked)
                self.assertIsNone(user.runtime_in_use())
                self.assertEqual(user.runtime_folders(), [])
                self.assertEqual(self.runtime_lines(user), expected)


def load_updater():
    """The installed updater as a module, to test its rules directly."""
    loader = importlib.machinery.SourceFileLoader("updater", UPDATER)
    spec = importlib.util.spec_from_loader("updater", loader)
    updater = importlib.util.module_from_spec(spec)
    loader.exec_module(updater)
    return updater


class DownloadLimitsTest(unittest.TestCase):
    """The transfer rule itself, with limits small enough to reach in a test:
    the real ones are 64 MiB, 30 s without data and 15 minutes in all."""

    @classmethod
    def setUpClass(cls):
        cls.updater = load_updater()

    def fetch(self, asset, limit=10_000, seconds=600, stall=30):
        SERVER.serve({"file": asset})
        with tempfile.TemporaryFile() as sink:
            try:
                digest = self.updater.fetch(f"{SERVER.url}/file", "file", sink, limit,
                                            time.monotonic() + seconds, stall)
            except self.updater.Failure as e:
                return str(e), sink.tell()
            return digest, sink.tell()

    def test_limits(self):
        data = os.urandom(10_000)
        cases = [
            # name, asset, keyword arguments, outcome, bytes kept
            ("exactly at the limit", Asset(data=data), {}, sha256(data), 10_000),
            ("one byte over, announced", Asset(data=data + b"x"), {},
             "file is 10001 bytes, more than the 10000 bytes allowed", 0),
            ("over, without a length", Asset("endless"), {}, "file is larger than the 10000 bytes allowed", None),
            ("no data for a while", Asset("stalled", data), {"stall": 1}, "file: no data for 1 s", 0),
            ("past the deadline", Asset("trickle"), {"seconds": 1},
             "file took too long to download", None),
            ("past the deadline, the head still coming", Asset("slow-head"), {"seconds": 1},
             "file took too long to download", 0),
            ("past the deadline, a chunk size still coming", Asset("slow-chunk"), {"seconds": 1},
             "file took too long to download", 0),
        ]
        for name, asset, kwargs, outcome, kept in cases:
            with self.subTest(name):
                got, written = self.fetch(asset, **kwargs)
                self.assertEqual(got, outcome)
                if kept is not None:
                    self.assertEqual(written, kept)


class UnexpectedFaultTest(unittest.TestCase):
    """A fault of the updater's own ends one check, never the watch."""

    def test_a_check_that_raises_is_recorded_and_the_watch_goes_on(self):
        updater = load_updater()
        user = User()
        self.addCleanup(user.remove)
        with mock.patch.dict(os.environ, user.env, clear=True):
            places = updater.Places()
            with mock.patch.object(updater, "update", side_effect=KeyError("boom")):
                self.assertEqual(updater.check(places, only_if_due=False),
                                 [("yt-dlp not updated: unexpected KeyError: 'boom'", True)])
            self.assertEqual(read_text(user.last_check), "yt-dlp not updated: unexpected KeyError: 'boom'\n")
            ended = subprocess.Popen(["true"])
            ended.wait()
            with mock.patch.object(updater, "check", side_effect=RuntimeError("boom")), \
                    mock.patch("os.nice"), contextlib.redirect_stderr(io.StringIO()) as log:
                self.assertEqual(updater.watch(places, ended.pid), 0)
            self.assertIn("RuntimeError: boom", log.getvalue())


class RedirectRuleTest(unittest.TestCase):
    """Redirects are followed, but never from https to http: the test server
    speaks http only, so the rule is tested on its own."""

    def test_no_redirect_from_https_to_http(self):
        rule = load_updater()._NoDowngradeRedirects()
        cases = [
            # from, to, followed?
            ("https://github.test/latest/yt-dlp", "https://github.test/2099.01.01/yt-dlp", True),
            ("https://github.test/2099.01.01/yt-dlp", "https://storage.test/yt-dlp?sig=1", True),
            ("https://github.test/latest/yt-dlp", "http://storage.test/yt-dlp", False),
            ("https://github.test/latest/yt-dlp", "HTTP://storage.test/yt-dlp", False),
            ("http://127.0.0.1:1/latest/yt-dlp", "http://127.0.0.1:1/2099.01.01/yt-dlp", True),
            ("http://127.0.0.1:1/latest/yt-dlp", "https://github.test/yt-dlp", True),
        ]
        for old, new, followed in cases:
            with self.subTest(old=old, new=new):
                request = urllib.request.Request(old)
                if followed:
                    self.assertEqual(rule.redirect_request(request, None, 302, "Found", {}, new).full_url, new)
                else:
                    with self.assertRaises(urllib.error.URLError):
                        rule.redirect_request(request, None, 302, "Found", {}, new)


class SigningKeyTest(unittest.TestCase):
    def test_the_shipped_keyring_holds_the_pinned_key_alone(self):
        keyring = os.path.join(PREFIX, "share", "velmar", "yt-dlp-signing-key.pgp")
        with tempfile.TemporaryDirectory(dir="/tmp") as home:
            listing = subprocess.run(["gpg", "--homedir", home, "--batch", "--with-colons", "--show-keys", keyring],
                                     capture_output=True, text=True, check=True).stdout
        records = [line.split(":") for line in listing.splitlines()]
        self.assertEqual([r[0] for r in records if r[0] in ("pub", "sec", "sub", "ssb")], ["pub"])
        self.assertEqual([r[9] for r in records if r[0] == "fpr"], [PINNED_FINGERPRINT])

    def test_the_shipped_key_is_the_default(self):
        # A release signed by any other key fails without the tests' keyring.
        user = User(keyring=False)
        self.addCleanup(user.remove)
        SERVER.serve(release(KEYS, "2099.01.01", user.record))
        done = user.run()
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, NOT_UPDATED + "SHA2-256SUMS is not signed by yt-dlp's signing key: "
                                                    "it is signed by another key\n")
        self.assertIsNone(user.in_use())

    def test_the_build_refuses_any_other_key(self):
        script = os.path.join(SOURCE_DIR, "packaging", "yt-dlp-keyring.cmake")
        with tempfile.TemporaryDirectory() as scratch:
            stranger = os.path.join(scratch, "stranger.asc")
            with open(stranger, "wb") as f:
                f.write(KEYS.armored("stranger"))
            both = os.path.join(scratch, "both.asc")
            with open(both, "wb") as f, open(os.path.join(SOURCE_DIR, "packaging", "yt-dlp-signing-key.asc"),
                                            "rb") as real:
                f.write(real.read() + KEYS.armored("stranger"))
            cases = [
                ("yt-dlp's key", os.path.join(SOURCE_DIR, "packaging", "yt-dlp-signing-key.asc"), True),
                ("another key", stranger, False),
                ("yt-dlp's key and another", both, False),
            ]
            for name, armored, accepted in cases:
                with self.subTest(name):
                    keyring = os.path.join(scratch, "keyring.gpg")
                    with contextlib.suppress(FileNotFoundError):
                        os.unlink(keyring)
                    done = subprocess.run(
                        ["cmake", f"-DARMORED={armored}", f"-DKEYRING={keyring}",
                         f"-DFINGERPRINT={PINNED_FINGERPRINT}", "-DGPG=gpg", f"-DSCRATCH={scratch}/gnupg",
                         "-P", script], capture_output=True, text=True)
                    self.assertEqual(done.returncode == 0, accepted, done.stderr)
                    self.assertEqual(os.path.exists(keyring), accepted)


if __name__ == "__main__":
    unittest.main(verbosity=2)
