"""Velmar from its Debian package: installed into this system with apt-get the
way the README tells a user to, started from its menu entry by a new desktop
user, used for a download, started a second time, and removed again."""
import fcntl
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from desktop import (ALREADY_RUNNING, SOURCE_DIR, SYSTEM_PATH, FileOpens, Home, Launch,
                     Notifications, listening, request, screenshot, velmar_window, wait_until,
                     windows_titled, wm_class, x)

DEB = os.environ["VELMAR_DEB"]
VERSION = os.environ["VELMAR_VERSION"]
ENTRY = "/usr/share/applications/velmar.desktop"
PROGRAM = "/usr/lib/velmar/velmar"
PAGE = "/usr/share/velmar/static"
# Other checkouts on this machine may run this test at the same time.
MACHINE_LOCK = "/run/lock/velmar-installed-test.lock"
URL = "https://media.test/watch?v=installed"

# Downloads the way yt-dlp reports it, and records where it ran.
FAKE_YT_DLP = r"""#!/bin/sh
printf '%s\n' "$PWD" > "{record}"
for last; do :; done
echo "{{\"_type\":\"video\",\"original_url\":\"$last\",\"title\":\"Installed clip\",\"thumbnail\":null}}"
echo '{{"status":"downloading","downloaded_bytes":50,"total_bytes":100}}'
echo '{{"status":"postprocessing"}}'
mkdir -p out && printf 'clip bytes' > "out/Installed clip.mp4"
printf '{{"status":"done","path":"%s/out/Installed clip.mp4"}}\n' "$PWD"
"""


def apt_get(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "-y", "-o", "DPkg::Lock::Timeout=600", *args], check=True, env=env,
                   cwd=SOURCE_DIR, stdin=subprocess.DEVNULL)


def packages_apt_would_fetch(deb):
    """The packages that `apt-get install deb` would download, by name: the
    package's own relations and what apt brings in for them, recommended
    packages included."""
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    done = subprocess.run(["apt-get", "install", "-s", deb], capture_output=True, text=True, env=env,
                          cwd=SOURCE_DIR, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise AssertionError(f"apt-get cannot install {deb}:\n{done.stdout}{done.stderr}")
    return [line.split()[1] for line in done.stdout.splitlines()
            if line.startswith("Inst ") and line.split()[1] != "velmar"]


def relation_names(field):
    """The package names in a Debian relation field, the first of any alternatives."""
    return [re.split(r"[\s(|]", relation.strip(), maxsplit=1)[0] for relation in field.split(",")
            if relation.strip()]


def control_field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def libraries_loaded_by(deb):
    """The sonames of the shared libraries that the package's own binaries load."""
    needed = set()
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        for folder, _, names in os.walk(root):
            for path in (os.path.join(folder, name) for name in names):
                if os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    if f.read(4) != b"\x7fELF":
                        continue
                dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True,
                                         check=True).stdout
                needed |= set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
    return needed


def files_of(package):
    listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    return {os.path.basename(path) for path in listed.stdout.split("\n") if path}


def package_status():
    done = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}${Version}", "velmar"],
                          capture_output=True, text=True)
    return done.stdout.replace(" ", "") if done.returncode == 0 else ""


def page_files():
    for folder, _, names in os.walk(os.path.join(SOURCE_DIR, "static")):
        for name in names:
            yield os.path.relpath(os.path.join(folder, name), os.path.join(SOURCE_DIR, "static"))


def page_with_its_resources():
    """index.html and the page's own files that it links to."""
    with open(os.path.join(PAGE, "index.html")) as f:
        links = re.findall(r'(?:src|href)="([^"#?:]+)"', f.read())
    return {"index.html"} | {link for link in links if os.path.isfile(os.path.join(PAGE, link))}


def read(path):
    with open(path, "rb") as f:
        return f.read()


class PackageRelations(unittest.TestCase):
    """The test command installs what packaging/relations.cmake lists before
    the package is installed without a network, on a machine that may have had
    none of it: whatever else the package declared would be fetched then."""

    def test_the_package_declares_only_what_the_test_command_installs(self):
        listed = subprocess.run(["cmake", "-P", os.path.join(SOURCE_DIR, "packaging", "relations.cmake")],
                                capture_output=True, text=True, check=True).stdout.split()
        depends = relation_names(control_field(DEB, "Depends"))
        recommends = relation_names(control_field(DEB, "Recommends"))
        self.assertEqual(sorted(set(listed) - set(depends) - set(recommends)), [],
                         "listed in packaging/relations.cmake but not declared by the package")
        # Besides those, only the shared libraries CPack found: the build
        # packages bring them in.
        loaded = libraries_loaded_by(DEB)
        for field, names in (("Depends", depends), ("Recommends", recommends)):
            for name in names:
                if name in listed:
                    continue
                with self.subTest(field=field, package=name):
                    library = field == "Depends" and bool(files_of(name) & loaded)
                    self.assertTrue(library, f"{name} ({field}) is neither in packaging/relations.cmake, "
                                    "which the test command installs, nor a shared library that the "
                                    "package's binaries load")


class InstalledVelmar(unittest.TestCase):
    def setUp(self):
        self.assertEqual(os.geteuid(), 0, "this test installs a package: run the test command as root")
        self.machine_lock = open(MACHINE_LOCK, "w")
        fcntl.flock(self.machine_lock, fcntl.LOCK_EX)
        x()
        self.notifications = Notifications().__enter__()
        self.launches = []
        self.home = Home()
        fakebin = os.path.join(self.home.root, "fakebin")
        os.makedirs(fakebin)
        self.record = os.path.join(self.home.root, "yt-dlp-ran-in")
        with open(os.path.join(fakebin, "yt-dlp"), "w") as f:
            f.write(FAKE_YT_DLP.format(record=self.record))
        os.chmod(os.path.join(fakebin, "yt-dlp"), 0o755)
        self.home.env["PATH"] = fakebin + ":" + SYSTEM_PATH

    def tearDown(self):
        for launch in self.launches:
            launch.kill()
        self.notifications.__exit__(None, None, None)
        if package_status().startswith("ii"):
            apt_get("remove", "velmar")  # leave the system as the other tests expect it
        self.home.remove()
        self.machine_lock.close()

    def launch(self):
        launch = Launch(ENTRY, self.home)
        self.launches.append(launch)
        return launch

    def test_install_start_from_the_menu_download_start_again_and_remove(self):
        # Installed as the README says, from the repository root. This test
        # has no network: all the package needs must be here already.
        deb = "./" + os.path.relpath(DEB, SOURCE_DIR)
        to_fetch = packages_apt_would_fetch(deb)
        if to_fetch:
            self.fail(f"installing {deb} would download {', '.join(to_fetch)}, which the test "
                      "command (scripts/deps.sh test) did not install; this test has no network")
        apt_get("install", deb)
        self.assertEqual(package_status(), "ii" + VERSION)
        self.assertEqual(shutil.which("velmar", path=SYSTEM_PATH), "/usr/bin/velmar")

        # A new desktop user: the session sets up the usual folders first.
        subprocess.run(["xdg-user-dirs-update"], env=self.home.env, check=True)
        folder = os.path.join(self.home.path, "Videos", "Velmar")

        # Only the window asks for the page until the test does, so every
        # file the page is made of, opened in the installed folder, was
        # opened to show it there.
        page = page_with_its_resources()
        opens = FileOpens(PAGE)
        self.addCleanup(opens.close)
        first = self.launch()
        wait_until(lambda: page <= opens.names(), "the window to load the page")
        self.assertEqual(first.stdout_lines[0], f'Working directory: "{folder}"')
        self.assertEqual(first.executable(), PROGRAM)
        self.assertEqual(first.cwd(), folder)
        self.assertEqual(os.readlink(os.path.join(folder, "static")), PAGE)
        for rel in page_files():
            with self.subTest(page_file=rel):
                served = request("GET", "/static/" + rel)
                self.assertEqual(served.status, 200)
                self.assertEqual(served.body, read(os.path.join(PAGE, rel)))
                self.assertEqual(served.body, read(os.path.join(SOURCE_DIR, "static", rel)))

        # The dock groups the window under the menu entry.
        window = velmar_window()
        instance, _ = wm_class(window)
        with open(ENTRY) as f:
            self.assertIn(f"\nStartupWMClass={instance}\n", f.read())
        self.assertEqual(os.path.basename(ENTRY), instance + ".desktop")

        # A download lands in the user's folder, not in the home folder.
        answer = request("POST", "/download", {"Content-Type": "application/json"},
                         json.dumps({"video_url": URL, "preset": "mp4"}).encode())
        self.assertEqual(answer.status, 200, answer)
        first.wait_for_line("Successfully converted: " + URL)
        result = os.path.join(folder, "out", "Installed clip.mp4")
        self.assertEqual(read(result), b"clip bytes")
        self.assertEqual(read(self.record).decode().strip(), folder)
        done = self.notifications.next()
        self.assertEqual((done["app"], done["summary"]), ("velmar", "Task completed!"))
        print("\nscreenshot of the installed window:", screenshot(window, "installed-window.png"))

        # Started again from the menu: told, and the first one goes on.
        link_before = os.lstat(os.path.join(folder, "static"))
        second = self.launch()
        self.assertEqual(second.wait_exit(), 1)
        [note] = self.notifications.since_last_check()
        self.assertEqual((note["app"], note["icon"], note["summary"]), ("Velmar", "velmar", ALREADY_RUNNING))
        self.assertEqual(second.stderr_lines, [f"velmar: {ALREADY_RUNNING}: {note['body']}"])
        self.assertTrue(first.running())
        self.assertEqual(request("GET", "/static/index.html").status, 200)
        self.assertEqual(windows_titled("Velmar6"), [window])
        link_after = os.lstat(os.path.join(folder, "static"))
        self.assertEqual((link_after.st_ino, link_after.st_mtime_ns), (link_before.st_ino, link_before.st_mtime_ns))

        first.kill()
        wait_until(lambda: not listening(), "the port to be free")

        # Removed: every file it installed goes, the user's downloads stay.
        listed = subprocess.run(["dpkg-query", "-L", "velmar"], capture_output=True, text=True,
                                check=True).stdout.split("\n")
        installed = [p for p in listed if p and os.path.lexists(p) and not os.path.isdir(p)]
        self.assertIn(PROGRAM, installed)
        self.assertIn(ENTRY, installed)
        apt_get("remove", "velmar")
        self.assertFalse(package_status().startswith("ii"))
        self.assertEqual([p for p in installed if os.path.lexists(p)], [])
        for own_folder in ("/usr/lib/velmar", "/usr/share/velmar", "/usr/share/doc/velmar"):
            self.assertFalse(os.path.exists(own_folder), own_folder)
        self.assertEqual(read(result), b"clip bytes")
        self.assertTrue(os.path.islink(os.path.join(folder, "static")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
