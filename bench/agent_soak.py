#!/usr/bin/env python3
"""The soak run of bench/agent_soak_bench.sh: a loopback server whose answers
cycle through faults, one agent probing every second, and the bookkeeping.

Called by the shell script with everything prepared (agent folder, update
setup, Wine started); prints the report table. Not part of ctest.
"""
import argparse
import http.server
import os
import re
import subprocess
import sys
import threading
import time

KINDS = ["no answer", "500", "404 page as 200", "truncated .INFO", "chunked .INFO",
         "slow answer", "offer, download breaks off", "offer completes", "hostile name",
         "offer, agent ended mid-download"]
LAST_MODIFIED = "Wed, 21 Oct 2015 07:28:00 GMT"
ETAG = '"soak-1"'
NOT_FOUND = (b"<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n"
             b"<center><h1>404 Not Found</h1></center>\r\n</body>\r\n</html>\r\n")
JUNK = b"MZ not a setup at all"


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.probes = 0          # .INFO transfers asked for (the priming read excluded)
        self.kind_of_probe = []  # kind served per probe
        self.end_mid = threading.Event()
        self.setup = open(args.setup, "rb").read()

    def installed(self):
        try:
            text = open(self.args.settings, encoding="latin-1").read()
        except OSError:
            return 100
        m = re.search(r"^VersionOriginal=(-?\d+)", text, re.M | re.I)
        return int(m.group(1)) if m else 0

    def kind(self, probe):
        k = KINDS[probe % len(KINDS)]
        round_no = probe // len(KINDS)
        # Ending the agent is rarer than the other faults, so each agent
        # process lives through many probes and its growth shows.
        if k == KINDS[9] and round_no % self.args.end_every != self.args.end_every - 1:
            return "no offer"
        return k

    def info(self, kind, probe):
        v = self.installed()
        offer = kind in (KINDS[6], KINDS[7], KINDS[8], KINDS[9])
        name, size = "update.exe", len(self.setup)
        if kind == KINDS[8]:
            name, size = self.args.info_name.split(".")[0] + ".original.", len(JUNK)
        lines = ["[NewSetup]",
                 "DownloadURL_UPDATE=%s" % self.args.base,
                 "NameOfUpdateFile=%s" % name,
                 "SizeOfUpdateFile=%d" % size,
                 "VersionNew=%d" % (v + 1 if offer else v),
                 "Stamp=%d" % (probe + 2),
                 "BackgroundUpdate=1",
                 "ShutDownMethod=Don't Shut Down",
                 "RunningProcess=%s" % self.args.nothing]
        return ("\r\n".join(lines) + "\r\n").encode()


def make_handler(state):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def head(self, status, length=None, extra=()):
            self.send_response(status)
            self.send_header("Connection", "close")
            self.send_header("Last-Modified", LAST_MODIFIED)
            self.send_header("ETag", ETAG)
            if length is not None:
                self.send_header("Content-Length", str(length))
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()

        def do_HEAD(self):
            self.answer(body=False)

        def do_GET(self):
            self.answer(body=True)

        def answer(self, body):
            path = self.path
            info_stem = state.args.info_name.split(".")[0]
            try:
                if path == "/u/" + state.args.info_name:
                    self.info(body)
                elif path == "/u/update.exe":
                    self.update(body)
                elif path == "/u/%s.original." % info_stem:
                    self.head(200, len(JUNK))
                    if body:
                        self.wfile.write(JUNK)
                else:
                    self.head(404, len(NOT_FOUND), [("Content-Type", "text/html")])
                    if body:
                        self.wfile.write(NOT_FOUND)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True

        def info(self, body):
            priming = self.headers.get("Range") is not None or not body
            with state.lock:
                probe = state.probes
                kind = state.kind(probe)
                if not priming:
                    state.probes += 1
                    state.kind_of_probe.append(kind)
            data = state.info(kind, probe)
            if kind == KINDS[0]:
                self.connection.shutdown(2)
                return
            if kind == KINDS[1]:
                self.head(500, 21)
                if body:
                    self.wfile.write(b"Internal Server Error")
                return
            if kind == KINDS[2]:
                self.head(200, len(NOT_FOUND), [("Content-Type", "text/html")])
                if body:
                    self.wfile.write(NOT_FOUND)
                return
            if kind == KINDS[3]:
                self.head(200, len(data))
                if body:
                    self.wfile.write(data[: len(data) // 2])
                    self.wfile.flush()
                    self.connection.shutdown(2)
                return
            if kind == KINDS[4] and body and not priming:
                self.head(200, None, [("Transfer-Encoding", "chunked")])
                for i in range(0, len(data), 40):
                    piece = data[i:i + 40]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
                return
            if priming:
                self.head(206, 1, [("Content-Range", "bytes 0-0/%d" % len(data))])
                if body:
                    self.wfile.write(data[:1])
                return
            self.head(200, len(data))
            if kind == KINDS[5]:
                for i in range(0, len(data), 16):
                    self.wfile.write(data[i:i + 16])
                    self.wfile.flush()
                    time.sleep(0.1)
            else:
                self.wfile.write(data)

        def update(self, body):
            setup = state.setup
            total = len(setup)
            with state.lock:
                kind = state.kind_of_probe[-1] if state.kind_of_probe else "no offer"
            first, last = 0, total - 1
            rng = self.headers.get("Range")
            if_range = self.headers.get("If-Range")
            m = re.fullmatch(r"bytes=(\d+)-(\d*)", rng or "")
            ranged = m and (if_range is None or if_range in (LAST_MODIFIED, ETAG))
            if ranged:
                first = int(m.group(1))
                last = min(int(m.group(2)) if m.group(2) else total - 1, total - 1)
                if first > last:
                    self.head(416, 0, [("Content-Range", "bytes */%d" % total)])
                    return
                self.head(206, last - first + 1,
                          [("Content-Range", "bytes %d-%d/%d" % (first, last, total))])
            else:
                self.head(200, total)
            if not body:
                return
            part = setup[first:last + 1]
            if kind == KINDS[6] and len(part) > 1:
                # Breaks off half-way through what was asked.
                self.wfile.write(part[: len(part) // 2])
                self.wfile.flush()
                self.connection.shutdown(2)
            elif kind == KINDS[9] and len(part) > 1:
                state.end_mid.set()
                for i in range(0, len(part), 16384):
                    self.wfile.write(part[i:i + 16384])
                    self.wfile.flush()
                    time.sleep(0.05)
            else:
                self.wfile.write(part)

    return Handler


def run(cmd, timeout):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout,
                              errors="replace").stdout
    except subprocess.TimeoutExpired:
        return ""


def find_pid(exe_name):
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            arg0 = open("/proc/%s/cmdline" % p, "rb").read().split(b"\0")[0].decode("latin-1")
        except OSError:
            continue
        if re.split(r"[\\/]", arg0)[-1].lower() == exe_name.lower():
            return int(p)
    return None


def rss_kib(pid):
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return -1


def fd_count(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return -1


def main():
    ap = argparse.ArgumentParser()
    for a in ("wine_env", "state", "folder", "agent_name", "info_name", "settings", "setup",
              "engine_log",
              "base", "nothing", "debugsend", "uidriver"):
        ap.add_argument("--" + a, required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--probes", type=int, default=1000)
    ap.add_argument("--end-every", type=int, default=10)
    args = ap.parse_args()

    state = State(args)
    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # a client that went away, or a connection dropped on purpose

    server = Server(("127.0.0.1", args.port), make_handler(state))
    threading.Thread(target=server.serve_forever, daemon=True).start()

    x_name = "X_" + args.agent_name
    x_class = ".AutoUpdate.X_" + args.agent_name.rsplit(".", 1)[0]
    agent = os.path.join(args.folder, args.agent_name)
    wine = [args.wine_env, "run", args.state]
    folder_before = set(os.listdir(args.folder))

    def windows_measure():
        out = run(wine + ["60", args.debugsend, "--handles", x_name], 90)
        m = re.search(r"pid=(\d+) handles=(-?\d+) workingset=(\d+)", out)
        return (int(m.group(2)), int(m.group(3)) // 1024) if m else (-1, -1)

    def start_agent():
        # A stop many ticks away keeps a completed update from restarting the
        # agent, so one process lives until the bench ends it.
        run(wine + ["60", agent, "/STOP=10000000"], 90)
        deadline = time.time() + 60
        while time.time() < deadline:
            pid = find_pid(x_name)
            if pid:
                return pid
            time.sleep(0.2)
        sys.exit("the agent's X_ copy did not start")

    def end_agent():
        run(wine + ["60", args.uidriver, "send", x_class, "16", "0", "0", "send", x_class, "16",
                    "0", "0", "wait-gone-window", x_class], 90)
        deadline = time.time() + 60
        while time.time() < deadline and find_pid(x_name):
            time.sleep(0.2)

    lives = []  # per agent process: start and end samples

    def sample(pid, probes):
        handles, ws_kib = windows_measure()
        return {"probe": probes, "rss": rss_kib(pid), "handles": handles, "ws": ws_kib,
                "fds": fd_count(pid)}

    crashes = 0
    pid = start_agent()
    # The first sample once the process has probed a few times (start-up done).
    life = {"pid": pid, "from": 0, "start": None, "end": None, "peak": None}
    started = time.time()
    next_sample = 0
    try:
        while True:
            time.sleep(0.5)
            with state.lock:
                probes = state.probes
            if find_pid(x_name) != pid:
                crashes += 1
                print("the agent's process %d ended by itself at probe %d" % (pid, probes))
                lives.append(life)
                pid = start_agent()
                life = {"pid": pid, "from": probes, "start": None, "end": None, "peak": None}
                continue
            if life["start"] is None and probes >= life["from"] + 3:
                life["start"] = sample(pid, probes)
                next_sample = probes + 50
            elif life["start"] is not None and probes >= next_sample:
                s = sample(pid, probes)
                life["end"] = s
                if life["peak"] is None or s["ws"] > life["peak"]["ws"]:
                    life["peak"] = s
                next_sample = probes + 50
            if state.end_mid.is_set():
                state.end_mid.clear()
                if life["start"] is not None:
                    life["end"] = sample(pid, probes)
                end_agent()
                lives.append(life)
                pid = start_agent()
                life = {"pid": pid, "from": probes, "start": None, "end": None, "peak": None}
                continue
            with state.lock:
                last_kind = state.kind_of_probe[-1] if state.kind_of_probe else ""
            # Ends on a probe without an offer after the last offer has
            # completed: nothing of a broken download is left over.
            with state.lock:
                kinds = list(state.kind_of_probe)
            offers = [k for k in kinds if k in (KINDS[6], KINDS[7], KINDS[9])]
            if probes >= args.probes and last_kind in KINDS[:6] + ["no offer"] and (
                    not offers or offers[-1] == KINDS[7]):
                break
    finally:
        if life["start"] is not None:
            life["end"] = sample(pid, probes)
        lives.append(life)
        end_agent()
        server.shutdown()

    elapsed = time.time() - started
    engine = open(args.engine_log, errors="replace").read() if os.path.exists(args.engine_log) else ""
    completions = engine.count("cmdline=")
    installed = state.installed()
    complete_rounds = sum(1 for i, k in enumerate(state.kind_of_probe) if k == KINDS[7])
    stem = args.agent_name.rsplit(".", 1)[0]
    own = {x.lower() for x in ("X_%s.log" % stem, args.info_name, x_name)}
    new = set(os.listdir(args.folder)) - folder_before
    left = sorted(n for n in new if n.lower() not in own)
    own_left = sorted(n for n in new if n.lower() in own)
    gone = sorted(folder_before - set(os.listdir(args.folder)))

    try:
        trace = open(os.path.join(args.folder, "X_%s.log" % stem), errors="replace").read()
    except OSError:
        trace = ""
    decided = trace.count("GetOkToPerformAU = ")
    print("soak: %d probes served in %.0f s, %d decided by the agent (its trace); answers in turn:" % (
        state.probes, elapsed, decided))
    counts = {}
    for k in state.kind_of_probe:
        counts[k] = counts.get(k, 0) + 1
    for k in KINDS + ["no offer"]:
        if k in counts:
            print("  %-34s %5d" % (k, counts[k]))
    print("%-44s %s" % ("updates completed (engine runs)", completions))
    print("%-44s %s" % ("rounds offering an update that completes", complete_rounds))
    print("%-44s %d -> %d" % ("installed version", 100, installed))
    once = completions == installed - 100 and completions == complete_rounds
    print("%-44s %s" % ("each offer completed exactly once", "yes" if once else "NO"))
    print("%-44s %d" % ("agent processes (ended by the bench: %d)" % (len(lives) - 1 - crashes),
                        len(lives)))
    print("%-44s %d" % ("crashes (a process that ended by itself)", crashes))
    print("per agent process, measured after its first probes and at its end:")
    # Wine answers GetProcessHandleCount with 0: the Wine process's open
    # descriptors (files, sockets, its server's handles behind them) stand
    # beside it.
    print("  %-8s %-13s %-22s %-16s %-16s" % ("pid", "probes", "working set KiB (Win)",
                                              "handles (Win)", "open fds (Linux)"))
    flat = True
    judged = False
    for life in lives:
        a, b = life["start"], life["end"]
        if not a or not b:
            continue
        print("  %-8d %5d..%-6d %9d -> %-9d %5d -> %-7d %5d -> %d" % (
            life["pid"], a["probe"], b["probe"], a["ws"], b["ws"], a["handles"], b["handles"],
            a["fds"], b["fds"]))
        if b["probe"] - a["probe"] >= 90:
            judged = True
            if (b["handles"] > a["handles"] + 20 or b["fds"] > a["fds"] + 20 or
                    b["ws"] > a["ws"] + 4096):
                flat = False
    print("%-44s %s" % ("flat (a life of 90+ probes: handles, fds +20, working set +4 MiB at most)",
                        ("yes" if flat else "NO") if judged else "not judged: no life of 90 probes"))
    print("%-44s %s" % ("files left in the agent folder it did not start with",
                        ", ".join(left) if left else "none but its own (%s)" % ", ".join(own_left)))
    if gone:
        print("%-44s %s" % ("files gone from the agent folder", ", ".join(gone)))
    ok = once and crashes == 0 and flat and not left and state.probes >= args.probes
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
