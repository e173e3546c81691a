#!/usr/bin/env python3
"""GET /jobs with a long history: fills the journal with --jobs ended jobs
through POST /jobs (a fake yt-dlp that ends at once), then times the pages a
client asks for. Figures are milliseconds per request over keep-alive.

    python3 bench/jobs/list.py --bin build/velmar --jobs 10000
"""
import argparse
import http.client
import json
import os
import shutil
import statistics
import tempfile
import time

from common import HOST, PORT, Program, fake_ytdlp, request


def timed(conn, path, rounds):
    times = []
    size = 0
    for _ in range(rounds):
        start = time.perf_counter()
        conn.request("GET", path)
        answer = conn.getresponse()
        body = answer.read()
        times.append((time.perf_counter() - start) * 1000)
        assert answer.status == 200, (path, answer.status)
        size = len(body)
    times.sort()
    return {"median_ms": round(statistics.median(times), 3), "p99_ms": round(times[int(len(times) * 0.99) - 1], 3),
            "bytes": size}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "../../build/velmar"))
    parser.add_argument("--jobs", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=200)
    args = parser.parse_args()
    workdir = tempfile.mkdtemp(prefix="velmar-list-")
    bin_dir = os.path.join(workdir, "bin")
    fake_ytdlp(bin_dir, "exit 0\n")
    work = os.path.join(workdir, "work")
    os.makedirs(work)
    program = Program(os.path.abspath(args.bin), work, bin_dir)
    try:
        start = time.perf_counter()
        last = 0
        for n in range(args.jobs):
            status, body = request("POST", "/jobs", {"url": f"https://bench.test/{n}"})
            assert status == 201, status
            last = json.loads(body)["id"]
        fill_s = time.perf_counter() - start
        # Wait until every job has ended, so the history is what is listed.
        while json.loads(request("GET", "/jobs?limit=1")[1])["jobs"][0]["state"] in ("queued", "running"):
            time.sleep(0.1)
        conn = http.client.HTTPConnection(HOST, PORT, timeout=30)
        results = {
            "jobs": args.jobs,
            "fill_seconds": round(fill_s, 1),
            "create_ms_mean": round(fill_s * 1000 / args.jobs, 2),
            "GET /jobs": timed(conn, "/jobs", args.rounds),
            "GET /jobs?limit=1000": timed(conn, "/jobs?limit=1000", max(20, args.rounds // 10)),
            "GET /jobs?before=<middle>": timed(conn, f"/jobs?before={last // 2}", args.rounds),
            "GET /jobs/<id>": timed(conn, f"/jobs/{last // 2}", args.rounds),
        }
        conn.close()
        print(json.dumps(results, indent=1))
    finally:
        program.kill()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
