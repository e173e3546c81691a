"""The deno package that velmar-update-yt-dlp pins, against the real npm
registry: the registry lists the pinned integrity for every machine's package,
and the tarball for this machine, fetched and unpacked by the updater's own
code, has the pinned SHA-512 and holds the pinned deno, which runs. The only
install test that needs the network: without it, it says so and is skipped."""
import importlib.machinery
import importlib.util
import json
import os
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("VELMAR_SOURCE_DIR", os.path.join(HERE, "..", ".."))
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test


def load_updater():
    path = os.path.join(SOURCE_DIR, "packaging", "velmar-update-yt-dlp")
    loader = importlib.machinery.SourceFileLoader("updater", path)
    spec = importlib.util.spec_from_loader("updater", loader)
    updater = importlib.util.module_from_spec(spec)
    loader.exec_module(updater)
    return updater


UPDATER = load_updater()
REGISTRY = UPDATER.DEFAULT_REGISTRY_URL


def registry_unreachable():
    """Why the registry cannot be reached, or None."""
    try:
        with urllib.request.urlopen(f"{REGISTRY}/-/ping", timeout=30) as answer:
            answer.read()
    except OSError as e:
        return str(getattr(e, "reason", None) or e)
    return None


def listed(package, version):
    """The registry's record of one version of a package."""
    with urllib.request.urlopen(f"{REGISTRY}/{package}/{version}", timeout=60) as answer:
        return json.load(answer)


class PinnedRuntimeTest(unittest.TestCase):
    def setUp(self):
        for name in ("VELMAR_DENO_PIN", "VELMAR_DENO_REGISTRY_URL"):
            os.environ.pop(name, None)

    def test_the_registry_lists_the_pinned_integrity_for_every_machine(self):
        for machine, (package, pinned) in UPDATER.DENO_PACKAGES.items():
            with self.subTest(machine):
                record = listed(package, UPDATER.DENO_VERSION)
                self.assertEqual(record["dist"]["integrity"], pinned)
                pin = UPDATER.Pin(package, UPDATER.DENO_VERSION, pinned)
                self.assertEqual(record["dist"]["tarball"], pin.url(REGISTRY))

    def test_the_package_for_this_machine_has_the_pinned_hash_and_its_deno_runs(self):
        if os.uname().machine not in UPDATER.DENO_PACKAGES:
            self.skipTest(f"Velmar pins no deno for {os.uname().machine}")
        pin = UPDATER.pinned_runtime()
        with tempfile.TemporaryDirectory(prefix="velmar-deno-pin-") as staging:
            # Fetches with the updater's limits, checks the hash, unpacks deno
            # alone and checks that it says the pinned version.
            program = UPDATER.stage_runtime(staging, pin, time.monotonic() + UPDATER.RUN_DEADLINE_SECONDS)
            self.assertEqual(sorted(os.listdir(staging)), ["deno"])
            self.assertEqual(UPDATER.version_of(program, "deno", name="deno", env=UPDATER.deno_env()),
                             UPDATER.DENO_VERSION)


if __name__ == "__main__":
    why = registry_unreachable()
    if why is not None:
        print(f"skipped: {REGISTRY} cannot be reached ({why}), so the pinned deno package is not checked "
              "against it", flush=True)
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
