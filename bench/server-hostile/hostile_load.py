#!/usr/bin/env python3
"""A normal family's requests while others attack the server, and the memory it keeps.

For each database: one server (the default 64 workers, --ota-dir with a 24 MB package); a normal
family pulls its first 100-item changes page over one kept-alive connection, PULLS times in a row,
first alone (the baseline) and then beside each hostile load, measured in the same run:
- slow readers: 24 bootstraps of a 6 MB account and 24 anonymous downloads of the package, none
  of which reads a byte;
- an AI burst: one account sending 64 heavy jobs at once, again and again, and 8 more accounts each
  sending heavy jobs one after another (each takes the solver's whole budget, seconds of a core);
- one heavy family: 4 loops of 500-item pages of its 6 MB of rows from cursors all over its feed, 6
  loops of bootstraps and 2 of 1.5 MB pushes, at once; the resident memory before, at the end and
  once it stopped falling after;
and, on new connections (a status request each, one every 20 ms), alone and beside 3 processes that
open and close connections as fast as they can.
Then the memory given back, on a fresh server: pushes of 12.6 MB each (200 rows of 63 KB) that
store 500 MB (PUSH_MB) into one account, the server's resident memory before and after.

Usage: hostile_load.py BUILD_DIR DATABASE_URL|sqlite SECOND_DATABASE_URL|sqlite
  BENCH_SERVER_CPUS, BENCH_FAMILY_CPUS  cores (as taskset takes them) of the server and of the
      normal family; the loads then run on the others this process may use. Unset: all share them.
Prints "name value" lines.
"""
import http.client
import json
import multiprocessing
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time

PULLS = int(os.environ.get("BENCH_PULLS", "2000"))
PUSH_MB = int(os.environ.get("BENCH_PUSH_MB", "500"))
SERVER_CPUS = os.environ.get("BENCH_SERVER_CPUS", "")
FAMILY_CPUS = os.environ.get("BENCH_FAMILY_CPUS", "")


def cpus(text):
    """The cores of a taskset list such as "0-2,5"."""
    found = set()
    for part in filter(None, text.split(",")):
        first, _, last = part.partition("-")
        found.update(range(int(first), int(last or first) + 1))
    return found


LOAD_CPUS = (os.sched_getaffinity(0) - cpus(SERVER_CPUS) - cpus(FAMILY_CPUS)
             or os.sched_getaffinity(0))


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def settled_rss_mb(pid):
    """The resident memory once it has stopped falling (at most 10 s): the server gives a large
    request's memory back after its answer has gone."""
    last, ends = rss_mb(pid), time.monotonic() + 10
    while time.monotonic() < ends:
        time.sleep(0.5)
        now = rss_mb(pid)
        if now >= last:
            return now
        last = now
    return last


class Server:
    def __init__(self, build, database, work):
        self.work = work
        os.makedirs(f"{work}/web", exist_ok=True)
        package = f"{work}/ota/2.0.0/linux-x86_64"
        os.makedirs(package, exist_ok=True)
        with open(f"{package}/tarnoveli", "wb") as out:
            out.write(b"p" * (24 << 20))
        with open(f"{package}/tarnoveli.minisig", "w") as out:
            out.write("sig")
        args = [f"{build}/bin/tarnoveli-server", "--listen", "127.0.0.1:0", "--data-dir", work,
                "--web-root", f"{work}/web", "--ota-dir", f"{work}/ota", "--account-storage-mb", "0",
                "--ai-daily-runs", "1000", "--pushes-per-minute", "0"]  # the loads push faster than a family
        if database != "sqlite":
            args += ["--database", database]
        if SERVER_CPUS:
            args = ["taskset", "-c", SERVER_CPUS] + args
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        for line in self.process.stdout:
            found = re.search(r"http://([0-9.]+):([0-9]+)", line)
            if found:
                self.host, self.port = found.group(1), int(found.group(2))
                break
        else:
            raise SystemExit("hostile_load: the server did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def call(connection, method, path, body=None, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    payload = None if body is None else json.dumps(body, ensure_ascii=False).encode()
    connection.request(method, "/api/v1" + path, body=payload, headers=headers)
    answer = connection.getresponse()
    text = answer.read()
    return answer.status, (json.loads(text) if text else None)


def connect(server, source="127.0.0.1"):
    return http.client.HTTPConnection(server.host, server.port, timeout=600,
                                      source_address=(source, 0))


def sign_up(server, name, source):
    """Registers through the mailed code from its own loopback address; answers the access token."""
    connection = connect(server, source)
    email = f"{name}@example.cn"
    status, _ = call(connection, "POST", "/auth/email-code", {"purpose": "register", "email": email})
    assert status == 200, status
    with open(f"{server.work}/mail-spool.jsonl") as spool:
        code = [re.findall(r"\d{6}", line)[-1] for line in spool if f'"to":"{email}"' in line][-1]
    status, body = call(connection, "POST", "/auth/register", {
        "username": name, "password": "bench-password-1", "email": email, "phone": "13800138000",
        "email_code": code, "parent_pin": "2468", "device_id": "bench", "device_name": "bench"})
    assert status == 200, body
    return body["data"]["access_token"]


def operation(op_id, kind, entity, payload):
    payload = dict(payload, id=entity)
    return {"op_id": op_id, "entity_type": kind, "entity_id": entity, "action": "create",
            "payload": payload, "base_revision": None, "client_ts": "2026-11-02T10:00:00.000Z"}


def push(server, token, operations):
    status, body = call(connect(server), "POST", "/sync/push",
                        {"device_id": "bench", "operations": operations}, token)
    assert status == 200, body
    assert all(r["status"] == "accepted" for r in body["data"]["results"]), body


def lessons(prefix, count, note="第三单元练习"):
    """`count` lessons; a long `note` makes long rows (the forms bound a lesson's other texts)."""
    return [operation(f"{prefix}-{i}", "lesson", f"{prefix}-{i}", {
        "week_plan_id": "plan", "child_id": "kid", "course_id": "math", "course_name": "数学",
        "week_day": i % 7 + 1, "start_time": "18:00", "end_time": "18:45", "duration_minutes": 45,
        "points": 5, "lesson_date": "2026-11-0%d" % (i % 7 + 2), "note": note})
        for i in range(count)]


def heavy_job():
    """60 lessons that do not fit five evening hours: the solver searches to the end of its budget."""
    return {"child_id": "kid", "iso_year": 2026, "iso_week": 45, "bedtime": "21:30",
            "day_windows": [{"weekday": d, "start": "16:00", "end": "21:00"} for d in range(1, 8)],
            "courses": [{"name": f"课{i}", "weekly_count": 5, "duration_minutes": 15 + 5 * i,
                         "priority": 1 + i % 5} for i in range(12)],
            "min_gap_minutes": 10, "max_consecutive_minutes": 90, "note": ""}


def pulls(server, token):
    """The normal family's answer times in ms, PULLS pulls in a row on one connection."""
    connection = connect(server)
    times = []
    for _ in range(PULLS):
        began = time.perf_counter()
        status, _ = call(connection, "GET", "/sync/changes?cursor=0&limit=100", token=token)
        times.append((time.perf_counter() - began) * 1000)
        assert status == 200, status
    times.sort()
    return times[len(times) // 2], times[min(len(times) - 1, len(times) * 99 // 100)], times[-1]


def stalled(server, path, token=None):
    """A connection that asks for `path` and reads nothing, with a small receive buffer."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect((server.host, server.port))
    auth = f"Authorization: Bearer {token}\r\n" if token else ""
    sock.sendall(f"GET /api/v1{path} HTTP/1.1\r\nHost: bench\r\n{auth}\r\n".encode())
    return sock


def one_account_burst(server, token, stop):
    while not stop.is_set():
        threads = [threading.Thread(target=lambda: call(connect(server), "POST", "/ai/schedule-jobs",
                                                        heavy_job(), token)) for _ in range(64)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()


def jobs_in_a_row(server, token, stop):
    connection = connect(server)
    while not stop.is_set():
        status, _ = call(connection, "POST", "/ai/schedule-jobs", heavy_job(), token)
        if status == 429:
            stop.wait(0.05)  # the server's turns are taken; ask again shortly


def new_connections(server, token, count=500):
    """The normal family's answer times in ms for `count` status requests, each on a new
    connection, one every 20 ms."""
    times = []
    for _ in range(count):
        began = time.perf_counter()
        status, _ = call(connect(server), "GET", "/sync/status", token=token)
        times.append((time.perf_counter() - began) * 1000)
        assert status == 200, status
        time.sleep(0.02)
    times.sort()
    return times[len(times) // 2], times[min(len(times) - 1, len(times) * 99 // 100)], times[-1]


def churn(server, stop):
    """Opens and closes connections as fast as it can, from another loopback address."""
    while not stop.is_set():
        try:
            sock = socket.create_connection((server.host, server.port), source_address=("127.0.2.1", 0))
            sock.close()
        except OSError:
            pass


def heavy_pulls(server, token, seed, stop):
    """500-item pages from cursors all over a large account, past what the page cache keeps."""
    connection, cursor = connect(server), seed
    while not stop.is_set():
        call(connection, "GET", f"/sync/changes?cursor={cursor}&limit=500", token=token)
        cursor = (cursor + 7) % 100


def heavy_bootstraps(server, token, stop):
    while not stop.is_set():
        status, _ = call(connect(server), "GET", "/sync/bootstrap", token=token)
        if status == 503:
            stop.wait(0.05)  # the account's or the server's turns are taken


def heavy_pushes(server, token, stop):
    connection, n = connect(server), 0
    while not stop.is_set():
        n += 1
        call(connection, "POST", "/sync/push", {"device_id": "bench",
                                                "operations": lessons(f"hp{n}", 50, "备" * 10000)},
             token)


def on_load_cpus(target, *args):
    os.sched_setaffinity(0, LOAD_CPUS)
    target(*args)


def under(load, measure):
    """The figures of `measure` while the processes of `load` run."""
    stop = multiprocessing.Event()
    processes = [multiprocessing.Process(target=on_load_cpus, args=(target,) + args + (stop,))
                 for target, args in load]
    for process in processes:
        process.start()
    time.sleep(2)  # a load generator, not a test: the load is under way
    figures = measure()
    stop.set()
    for process in processes:
        process.join()
    return figures


def memory_given_back(build, database):
    """A fresh server's resident memory before and after large pushes store PUSH_MB."""
    work = tempfile.mkdtemp(prefix="tarnoveli-hostile-bench-")
    server = Server(build, database, work)
    pid = server.process.pid
    try:
        pusher = sign_up(server, "pusher", "127.0.1.3")
        call(connect(server), "GET", "/sync/status", token=pusher)
        before, most = rss_mb(pid), 0.0
        rows_per_push, row = 200, "备" * 21000  # about 63 KB a row, 12.6 MB a push
        for n in range(PUSH_MB * 1024 // (rows_per_push * 63)):
            push(server, pusher, lessons(f"big{n}", rows_per_push, row))
            most = max(most, rss_mb(pid))
        after = settled_rss_mb(pid)
        print(f"push_stored_mb {PUSH_MB}\npush_rss_before_mb {before:.1f}\n"
              f"push_rss_most_mb {most:.1f}\npush_rss_after_mb {after:.1f}")
    finally:
        server.stop()
        subprocess.run(["rm", "-rf", work])


def main():
    build, database, second = sys.argv[1], sys.argv[2], sys.argv[3]
    if FAMILY_CPUS:
        os.sched_setaffinity(0, cpus(FAMILY_CPUS))
    work = tempfile.mkdtemp(prefix="tarnoveli-hostile-bench-")
    server = Server(build, database, work)
    pid = server.process.pid
    try:
        normal = sign_up(server, "normal", "127.0.1.1")
        push(server, normal, [operation("child", "child", "kid", {"name": "小明"})] +
             lessons("normal", 199))
        heavy = sign_up(server, "heavy", "127.0.1.2")
        push(server, heavy, lessons("heavy", 100, "备" * 20000))
        solvers = [sign_up(server, f"solver{i}", f"127.0.1.{10 + i}") for i in range(9)]
        for i, token in enumerate(solvers):
            push(server, token, [operation(f"kid{i}", "child", "kid", {"name": "小红"})])

        pulls(server, normal)  # warms the server's caches
        figures = {}
        figures["alone"] = pulls(server, normal)

        before = rss_mb(pid)
        readers = [stalled(server, "/sync/bootstrap", heavy) for _ in range(24)]
        readers += [stalled(server, "/ota/packages/2.0.0/linux-x86_64/tarnoveli") for _ in range(24)]
        for reader in readers:  # each answer has begun: the server holds what it will
            assert select.select([reader], [], [], 60)[0], "a stalled answer never began"
        figures["slow_readers"] = pulls(server, normal)
        print(f"slow_readers_rss_growth_mb {rss_mb(pid) - before:.1f}")
        for reader in readers:
            reader.close()

        stop = multiprocessing.Event()
        burst = [multiprocessing.Process(target=on_load_cpus,
                                         args=(one_account_burst, server, solvers[0], stop))]
        burst += [multiprocessing.Process(target=on_load_cpus, args=(jobs_in_a_row, server, token, stop))
                  for token in solvers[1:]]
        for process in burst:
            process.start()
        time.sleep(2)  # a load generator, not a test: the burst is under way
        figures["ai_burst"] = pulls(server, normal)
        stop.set()
        for process in burst:
            process.join()

        # One heavy family: large pages, bootstraps and large pushes of its own, at once.
        before = settled_rss_mb(pid)
        figures["heavy_family"] = under(
            [(heavy_pulls, (server, heavy, seed)) for seed in range(4)] +
            [(heavy_bootstraps, (server, heavy)) for _ in range(6)] +
            [(heavy_pushes, (server, heavy)) for _ in range(2)],
            lambda: pulls(server, normal))
        most = rss_mb(pid)
        print(f"burst_rss_before_mb {before:.1f}\nburst_rss_most_mb {most:.1f}\n"
              f"burst_rss_after_mb {settled_rss_mb(pid):.1f}")

        figures["new_connections_alone"] = new_connections(server, normal)
        figures["new_connections_churn"] = under([(churn, (server,)) for _ in range(3)],
                                                 lambda: new_connections(server, normal))

        for name, (p50, p99, worst) in figures.items():
            print(f"{name}_p50_ms {p50:.2f}\n{name}_p99_ms {p99:.2f}\n{name}_worst_ms {worst:.1f}")
    finally:
        server.stop()
        subprocess.run(["rm", "-rf", work])
    memory_given_back(build, second)


if __name__ == "__main__":
    main()
