#!/usr/bin/env python3
"""Jobs survive a crash: POST /jobs as fast as answers come while the program
is killed with SIGKILL at random moments, then restarted in the same folder.
Counts the answered jobs the journal lost (must be 0) and checks the file
with PRAGMA integrity_check after every kill.

    python3 bench/jobs/kill.py --bin build/velmar --jobs 200
"""
import argparse
import json
import random
import shutil
import sqlite3
import tempfile
import threading
import time
import os

from common import Program, fake_ytdlp, request


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "../../build/velmar"))
    parser.add_argument("--jobs", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    random.seed(args.seed)
    binary = os.path.abspath(args.bin)
    workdir = tempfile.mkdtemp(prefix="velmar-kill-")
    bin_dir = os.path.join(workdir, "bin")
    # Jobs that run a little while, so kills find them in every state.
    fake_ytdlp(bin_dir, "sleep 0.$(($$ % 5))\n")
    work = os.path.join(workdir, "work")
    os.makedirs(work)

    answered, kills, integrity = [], 0, []
    try:
        while len(answered) < args.jobs:
            program = Program(binary, work, bin_dir)
            stop = threading.Event()

            def post():
                while not stop.is_set():
                    try:
                        status, body = request("POST", "/jobs", {"url": f"https://bench.test/{len(answered)}"}, timeout=5)
                    except OSError:
                        return  # the program is gone: this request was never answered
                    if status == 201:
                        answered.append(json.loads(body)["id"])

            sender = threading.Thread(target=post)
            sender.start()
            time.sleep(random.uniform(0.02, 0.4))
            program.kill()
            stop.set()
            sender.join()
            kills += 1
            with sqlite3.connect(os.path.join(work, ".velmar", "jobs.db")) as db:
                integrity.append(db.execute("PRAGMA integrity_check").fetchone()[0])

        program = Program(binary, work, bin_dir)
        missing = [job for job in answered if request("GET", f"/jobs/{job}")[0] != 200]
        states = {}
        status, body = request("GET", "/jobs?limit=1000")
        for job in json.loads(body)["jobs"]:
            states[job["state"]] = states.get(job["state"], 0) + 1
        program.kill()
        print(json.dumps({"answered": len(answered), "kills": kills, "missing": len(missing),
                          "integrity": sorted(set(integrity)), "states_after": states}))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
