"""The Debian package that scripts/package.sh built: what lintian says about
it, its control fields, every file it ships, and the desktop entry and
AppStream metadata inside it."""
import configparser
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE_DIR = os.environ.get("VELMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
VERSION = os.environ["VELMAR_VERSION"]
DEB = os.environ["VELMAR_DEB"]
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
PAGE_DIR = os.path.join(SOURCE_DIR, "static")
EXECUTABLES = {"usr/bin/velmar", "usr/bin/velmar-update-yt-dlp", "usr/lib/velmar/velmar"}
YTDLP_KEY_FINGERPRINT = "AC0CBBE6848D6A873464AF4E57CF65933B5A7581"


def expected_files():
    files = {
        "usr/bin/velmar",
        "usr/bin/velmar-update-yt-dlp",
        "usr/lib/velmar/velmar",
        "usr/lib/velmar/modules/velmar-window.so",
        "usr/share/velmar/yt-dlp-signing-key.pgp",
        "usr/share/applications/velmar.desktop",
        "usr/share/metainfo/org.velmar.velmar.metainfo.xml",
        "usr/share/icons/hicolor/scalable/apps/velmar.svg",
        "usr/share/man/man1/velmar.1.gz",
        "usr/share/man/man1/velmar-update-yt-dlp.1.gz",
        "usr/share/doc/velmar/changelog.gz",
        "usr/share/doc/velmar/copyright",
    }
    files |= {f"usr/share/icons/hicolor/{n}x{n}/apps/velmar.png" for n in ICON_SIZES}
    for folder, _, names in os.walk(PAGE_DIR):
        for name in names:
            rel = os.path.relpath(os.path.join(folder, name), PAGE_DIR)
            files.add(f"usr/share/velmar/static/{rel}")
    return files


def run(*args):
    return subprocess.run(args, capture_output=True, text=True)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="velmar-deb-")
        subprocess.run(["dpkg-deb", "-x", DEB, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", DEB, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_lintian_finds_no_error_and_no_warning(self):
        # Kept, at the informational level only: the stripped program keeps
        # its .comment section (CPack strips without options), and the page's
        # index.html looks like documentation to lintian.
        done = run("lintian", "--allow-root", "--fail-on", "error,warning", DEB)
        print(done.stdout + done.stderr)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^[EW]: ")

    def test_control_fields(self):
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
        self.assertEqual(self.field("Package"), "velmar")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), arch)
        self.assertEqual(os.path.basename(DEB), f"velmar_{VERSION}_{arch}.deb")
        depends = {re.split(r"[ (]", d.strip())[0] for d in self.field("Depends").split(",")}
        for name in ("yt-dlp", "ffmpeg", "xdg-utils", "libnotify-bin",
                     # the yt-dlp updater: its interpreter, signature and certificate checks
                     "python3", "gpgv", "ca-certificates",
                     # computed from the program's shared libraries
                     "libc6", "libgtk-3-0", "libwebkit2gtk-4.0-37", "libzstd1"):
            with self.subTest(depends=name):
                self.assertIn(name, depends)

    def test_every_file_and_its_mode(self):
        shipped = set()
        for folder, dirs, names in os.walk(self.root):
            for name in dirs:
                self.assertEqual(os.stat(os.path.join(folder, name)).st_mode & 0o7777, 0o755, name)
            for name in names:
                shipped.add(os.path.relpath(os.path.join(folder, name), self.root))
        self.assertEqual(shipped, expected_files())
        for rel in sorted(shipped):
            with self.subTest(rel):
                mode = os.lstat(self.path(rel)).st_mode & 0o7777
                self.assertEqual(mode, 0o755 if rel in EXECUTABLES else 0o644)
        listing = run("dpkg-deb", "-c", DEB).stdout
        self.assertEqual(set(re.findall(r"^\S+ (\S+) ", listing, re.M)), {"root/root"})

    def test_page_is_the_source_page(self):
        for rel in sorted(f for f in expected_files() if f.startswith("usr/share/velmar/static/")):
            with self.subTest(rel), open(self.path(rel), "rb") as shipped, \
                    open(os.path.join(PAGE_DIR, rel[len("usr/share/velmar/static/"):]), "rb") as source:
                self.assertEqual(shipped.read(), source.read())

    def test_icons_have_their_sizes(self):
        for n in ICON_SIZES:
            with self.subTest(size=n):
                rel = f"usr/share/icons/hicolor/{n}x{n}/apps/velmar.png"
                size = run("identify", "-format", "%wx%h", self.path(rel)).stdout
                self.assertEqual(size, f"{n}x{n}")

    def test_desktop_entry(self):
        rel = "usr/share/applications/velmar.desktop"
        done = run("desktop-file-validate", self.path(rel))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        # Kept: the hint that AudioVideo and Network are both main categories.
        self.assertNotRegex(done.stdout + done.stderr, r"error|warning")
        entry = configparser.ConfigParser(interpolation=None, strict=True)
        entry.optionxform = str
        entry.read(self.path(rel))
        fields = entry["Desktop Entry"]
        self.assertEqual(fields["Type"], "Application")
        self.assertEqual(fields["Name"], "Velmar")
        self.assertTrue(fields["Comment"])
        self.assertEqual(fields["Exec"], "velmar")
        self.assertEqual(fields["Terminal"], "false")
        self.assertEqual(fields["Categories"], "AudioVideo;Network;")
        self.assertEqual(fields["Icon"], "velmar")
        # The window's WM_CLASS instance, checked against the real window by
        # test_installed.py; it must also be the entry's own name, which is
        # what Wayland desktops match the window's app id with.
        self.assertEqual(fields["StartupWMClass"], "velmar")
        self.assertTrue(os.access(self.path("usr/bin/" + fields["Exec"]), os.X_OK))

    def test_metainfo(self):
        rel = "usr/share/metainfo/org.velmar.velmar.metainfo.xml"
        done = run("appstreamcli", "validate", "--no-net", self.path(rel))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        component = ET.parse(self.path(rel)).getroot()
        self.assertEqual(component.findtext("id"), "org.velmar.velmar")
        launchable = component.find("launchable")
        self.assertEqual((launchable.get("type"), launchable.text), ("desktop-id", "velmar.desktop"))
        self.assertTrue(component.findall("description/p"))
        self.assertTrue(component.findtext("screenshots/screenshot/image").startswith("https://"))
        self.assertEqual(component.findtext("provides/binary"), "velmar")

    def test_every_place_names_the_package_version(self):
        metainfo = ET.parse(self.path("usr/share/metainfo/org.velmar.velmar.metainfo.xml")).getroot()
        with gzip.open(self.path("usr/share/doc/velmar/changelog.gz"), "rt") as f:
            changelog_top = f.readline()
        places = {
            "package": self.field("Version"),
            "newest release in the metainfo": metainfo.find("releases/release").get("version"),
            "newest changelog entry": re.match(r"velmar \(([^)]+)\)", changelog_top).group(1),
        }
        self.assertEqual(places, {name: VERSION for name in places})

    def test_manual_pages(self):
        for command in ("velmar", "velmar-update-yt-dlp"):
            with self.subTest(command), gzip.open(self.path(f"usr/share/man/man1/{command}.1.gz"), "rt") as f:
                page = f.read()
                self.assertRegex(page, rf"(?m)^\.TH {command.upper()} 1 ")
                self.assertRegex(page, rf"(?m)^\.SH NAME\n{command} \\- ")

    def test_yt_dlp_signing_key_is_the_pinned_one_alone(self):
        with tempfile.TemporaryDirectory(dir="/tmp") as home:
            listing = subprocess.run(
                ["gpg", "--homedir", home, "--batch", "--with-colons", "--show-keys",
                 self.path("usr/share/velmar/yt-dlp-signing-key.pgp")],
                capture_output=True, text=True, check=True).stdout
        records = [line.split(":") for line in listing.splitlines()]
        self.assertEqual([r[0] for r in records if r[0] in ("pub", "sec", "sub", "ssb")], ["pub"])
        self.assertEqual([r[9] for r in records if r[0] == "fpr"], [YTDLP_KEY_FINGERPRINT])

    def test_updater_runs_on_the_system_python(self):
        with open(self.path("usr/bin/velmar-update-yt-dlp"), "rb") as f:
            self.assertEqual(f.readline(), b"#!/usr/bin/python3 -I\n")
        done = run("/usr/bin/python3", "-I", self.path("usr/bin/velmar-update-yt-dlp"), "--help")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith("usage: velmar-update-yt-dlp"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
