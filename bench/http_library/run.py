#!/usr/bin/env python3
"""Measures the three HTTP servers of this folder side by side in one run.

Builds them (timing each compile) unless --bin-dir names built ones, starts all three, and
reports idle wakeups, keep-alive load at 1 and 32 connections, memory, the 4 MiB+1 body, an SSE
answer from a worker, a client leaving while that answer is pending, header limits and a
slowloris client. Prints a markdown table; --json writes every figure.
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = {
    "Boost.Beast": ("beast_server.cpp", []),
    "libmicrohttpd": ("microhttpd_server.cpp", ["pkg-config", "libmicrohttpd"]),
    "cpp-httplib": ("httplib_server.cpp", ["pkg-config", "cpp-httplib"]),
}
CXXFLAGS = ["-std=c++20", "-O2", "-Wall", "-Wextra", "-pthread"]
BODY_LIMIT = 4 * 1024 * 1024
TICK = os.sysconf("SC_CLK_TCK")


def pkg_flags(query, what):
    if not query:
        return []
    return subprocess.run(query + [what], check=True, capture_output=True, text=True).stdout.split()


def build(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    built = {}
    for name, (source, query) in SERVERS.items():
        if query and subprocess.run(query + ["--exists"]).returncode != 0:
            print(f"{name}: not installed, left out", file=sys.stderr)
            continue
        binary = os.path.join(out_dir, source.replace(".cpp", ""))
        command = (["g++"] + CXXFLAGS + pkg_flags(query, "--cflags") +
                   ["-o", binary, os.path.join(HERE, source)] + pkg_flags(query, "--libs"))
        start = time.monotonic()
        subprocess.run(command, check=True)
        built[name] = {"binary": binary, "compile_s": time.monotonic() - start}
    client = os.path.join(out_dir, "load_client")
    subprocess.run(["g++"] + CXXFLAGS + ["-o", client, os.path.join(HERE, "load_client.cpp")],
                   check=True)
    return built, client


class Server:
    """A started bench server, its port, and the lines it prints with their times."""

    def __init__(self, binary):
        self.process = subprocess.Popen([binary, "0"], stdout=subprocess.PIPE, text=True)
        self.pid = self.process.pid
        first = self.process.stdout.readline().split()
        if len(first) != 2 or first[0] != "listening":
            raise RuntimeError(f"{binary}: no port ({first})")
        self.port = int(first[1])
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
            self.lines.append((line.split()[0], int(fields.get("mono_ns", 0)), line.strip()))

    def events_since(self, kind, since_ns):
        return [t for k, t, _ in self.lines if k == kind and t >= since_ns]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def process_facts(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime: fields 14 and 15
    voluntary = involuntary = threads = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except FileNotFoundError:
            continue
        voluntary += int(status["voluntary_ctxt_switches"])
        involuntary += int(status["nonvoluntary_ctxt_switches"])
        threads += 1
    with open(f"/proc/{pid}/status") as f:
        rss_kib = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return {"ticks": ticks, "voluntary": voluntary, "involuntary": involuntary,
            "threads": threads, "rss_kib": rss_kib}


def idle(servers, seconds):
    """CPU ticks and context switches (all threads) of each server over seconds of no traffic."""
    before = {name: process_facts(s.pid) for name, s in servers.items()}
    time.sleep(seconds)
    after = {name: process_facts(s.pid) for name, s in servers.items()}
    return {name: {"ticks": after[name]["ticks"] - before[name]["ticks"],
                   "ctx_switches": after[name]["voluntary"] - before[name]["voluntary"],
                   "involuntary": after[name]["involuntary"] - before[name]["involuntary"],
                   "threads": after[name]["threads"], "rss_kib": after[name]["rss_kib"]}
            for name in servers}


def connect(port, timeout=5.0):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def status_of(data):
    parts = data.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None


def post_head(path, length, extra=b""):
    return (b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            + extra + b"Content-Length: " + str(length).encode() + b"\r\n\r\n")


def oversized_body(port):
    """4 MiB + 1 declared: is it refused before the body is sent, and with what."""
    with connect(port, timeout=2.0) as sock:
        sock.sendall(post_head(b"/mcp", BODY_LIMIT + 1))
        try:
            early = read_head(sock)
        except socket.timeout:
            early = b""
        if early:
            return {"status": status_of(early), "before_body": True}
        sock.settimeout(10.0)
        try:
            sock.sendall(b"x" * (BODY_LIMIT + 1))
            late = read_head(sock)
        except OSError as error:
            return {"status": None, "before_body": False, "error": str(error)}
        return {"status": status_of(late), "before_body": False}


def exact_limit(port):
    body = b"[" + b"0," * ((BODY_LIMIT - 2) // 2) + b"0]"
    body = body[:BODY_LIMIT - 1] + b"]"
    with connect(port, timeout=10.0) as sock:
        sock.sendall(post_head(b"/mcp", len(body)) + body)
        return status_of(read_head(sock))


def sse(port):
    with connect(port) as sock:
        start = time.monotonic()
        sock.sendall(post_head(b"/sse", 2) + b"{}")
        head = read_head(sock)
        data = head
        while b"data:" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
        return {"status": status_of(head), "event_ms": (time.monotonic() - start) * 1000,
                "event_stream": b"text/event-stream" in head.lower(), "got_event": b"data:" in data}


def disconnect(server, leave_after_ms=50):
    """Leave 50 ms into a pending SSE answer; when does the server say it noticed?"""
    sock = connect(server.port)
    sock.sendall(post_head(b"/sse", 2) + b"{}")
    read_head(sock)
    time.sleep(leave_after_ms / 1000)
    left = time.monotonic_ns()
    sock.close()
    time.sleep(0.6)
    noticed = server.events_since("disconnect", left)
    sent = server.events_since("sse-sent", left)
    return {"detected_ms": (noticed[0] - left) / 1e6 if noticed else None,
            "server_said": "disconnect" if noticed else ("sse-sent" if sent else "nothing")}


def headers(port, count, size):
    """count headers of size bytes each; the status, or how the connection ended."""
    extra = b"".join(b"X-Pad-%d: %s\r\n" % (i, b"a" * size) for i in range(count))
    try:
        with connect(port, timeout=5.0) as sock:
            sock.sendall(post_head(b"/mcp", 2, extra) + b"{}")
            return status_of(read_head(sock)) or "closed"
    except OSError as error:
        return type(error).__name__


def slowloris(port, seconds, out):
    """Headers one byte a second; when does the server answer or close, if at all."""
    trickle = b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 1000
    sock = connect(port, timeout=1.0)
    start = time.monotonic()
    result = {"ended_s": None, "how": "still open"}
    try:
        for byte in trickle:
            if time.monotonic() - start > seconds:
                break
            try:
                sock.send(bytes([byte]))
            except OSError as error:
                result = {"ended_s": time.monotonic() - start, "how": type(error).__name__}
                break
            try:
                data = sock.recv(4096)
                how = f"answered {status_of(data)}" if data else "closed"
                result = {"ended_s": time.monotonic() - start, "how": how}
                break
            except socket.timeout:
                pass
            except OSError as error:
                result = {"ended_s": time.monotonic() - start, "how": type(error).__name__}
                break
    finally:
        sock.close()
    out.update(result)


def load(client, port, connections, seconds):
    text = subprocess.run([client, str(port), str(connections), str(seconds), "0.5"], check=True,
                          capture_output=True, text=True).stdout
    return json.loads(text)


def table(results, names):
    rows = [
        ("compile -O2 (s)", lambda r: f"{r['compile_s']:.1f}" if "compile_s" in r else "-"),
        ("binary size (KiB)", lambda r: f"{r['binary_kib']}" if "binary_kib" in r else "-"),
        ("threads idle", lambda r: r["idle"]["threads"]),
        ("idle 10 s: CPU ticks", lambda r: r["idle"]["ticks"]),
        ("idle 10 s: voluntary ctx switches", lambda r: r["idle"]["ctx_switches"]),
        ("idle 10 s after load: ticks / ctx sw.",
         lambda r: f"{r['idle_after']['ticks']} / {r['idle_after']['ctx_switches']}"),
        ("idle 10 s, 1 open keep-alive conn: ticks / ctx sw.",
         lambda r: f"{r['idle_kept']['ticks']} / {r['idle_kept']['ctx_switches']}"),
        ("RSS idle (KiB)", lambda r: r["idle"]["rss_kib"]),
        ("RSS after load (KiB)", lambda r: r["rss_after_kib"]),
    ]
    for c in (1, 32):
        rows += [
            (f"{c} conn: requests/s", lambda r, c=c: f"{r['load'][c]['rps']:.0f}"),
            (f"{c} conn: p50 / p99 (µs)",
             lambda r, c=c: f"{r['load'][c]['p50_us']:.0f} / {r['load'][c]['p99_us']:.0f}"),
            (f"{c} conn: fewest answers on one connection",
             lambda r, c=c: r["load"][c]["fewest_on_a_connection"]),
            (f"{c} conn: ratio to {names[0]}",
             lambda r, c=c: f"{r['load'][c]['rps'] / results[names[0]]['load'][c]['rps']:.2f}"),
        ]
    rows += [
        ("4 MiB body", lambda r: r["exact_limit"]),
        ("4 MiB+1 body", lambda r: f"{r['oversized']['status']}"
         + (" before body" if r["oversized"]["before_body"] else " after body")),
        ("SSE: status, event after (ms)",
         lambda r: f"{r['sse']['status']}, {r['sse']['event_ms']:.0f}"),
        ("client left 50 ms into SSE: noticed after (ms)",
         lambda r: f"{r['disconnect']['detected_ms']:.1f}" if r["disconnect"]["detected_ms"]
         is not None else f"not noticed ({r['disconnect']['server_said']})"),
        ("one 64 KiB header", lambda r: r["headers"]["one_64k"]),
        ("4000 headers of 64 B (256 KiB)", lambda r: r["headers"]["many_256k"]),
        ("slowloris 1 B/s", lambda r: (f"{r['slowloris']['how']} at "
                                       f"{r['slowloris']['ended_s']:.0f} s")
         if r["slowloris"]["ended_s"] is not None else r["slowloris"]["how"]),
    ]
    out = ["| | " + " | ".join(names) + " |", "|---" * (len(names) + 1) + "|"]
    for label, cell in rows:
        out.append(f"| {label} | " + " | ".join(str(cell(results[n])) for n in names) + " |")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "..", "build",
                                                            "http_library"))
    parser.add_argument("--bin-dir", help="use servers built already (CMake's bench dir)")
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    parser.add_argument("--load-seconds", type=float, default=3.0)
    parser.add_argument("--slowloris-seconds", type=float, default=15.0)
    parser.add_argument("--json", help="write every figure here")
    args = parser.parse_args()

    if args.bin_dir:
        built = {name: {"binary": os.path.join(args.bin_dir, "bench_http_" + src.split("_")[0])}
                 for name, (src, _) in SERVERS.items()}
        built = {name: b for name, b in built.items() if os.path.exists(b["binary"])}
        client = os.path.join(args.bin_dir, "bench_http_load_client")
    else:
        built, client = build(args.build_dir)
    names = [name for name in SERVERS if name in built]
    results = {name: dict(built[name]) for name in names}
    for name in names:
        results[name]["binary_kib"] = os.path.getsize(built[name]["binary"]) // 1024
    servers = {name: Server(built[name]["binary"]) for name in names}
    try:
        time.sleep(0.5)
        print(f"idle {args.idle_seconds:.0f} s ...", file=sys.stderr)
        for name, facts in idle(servers, args.idle_seconds).items():
            results[name]["idle"] = facts
        for name in names:
            print(f"load on {name} ...", file=sys.stderr)
            results[name]["load"] = {c: load(client, servers[name].port, c, args.load_seconds)
                                     for c in (1, 32)}
            results[name]["rss_after_kib"] = process_facts(servers[name].pid)["rss_kib"]
        time.sleep(0.5)
        print("idle after load ...", file=sys.stderr)
        for name, facts in idle(servers, args.idle_seconds).items():
            results[name]["idle_after"] = facts
        kept = {}
        for name in names:
            kept[name] = connect(servers[name].port)
            kept[name].sendall(post_head(b"/mcp", 2) + b"{}")
            read_head(kept[name])
        print("idle with a kept-alive connection ...", file=sys.stderr)
        for name, facts in idle(servers, args.idle_seconds).items():
            results[name]["idle_kept"] = facts
        for sock in kept.values():
            sock.close()
        for name in names:
            print(f"cases on {name} ...", file=sys.stderr)
            port = servers[name].port
            results[name]["exact_limit"] = exact_limit(port)
            results[name]["oversized"] = oversized_body(port)
            results[name]["sse"] = sse(port)
            results[name]["disconnect"] = disconnect(servers[name])
            results[name]["headers"] = {"one_64k": headers(port, 1, 65536),
                                        "many_256k": headers(port, 4000, 64)}
        print(f"slowloris {args.slowloris_seconds:.0f} s ...", file=sys.stderr)
        trickles = {name: threading.Thread(target=slowloris, args=(
            servers[name].port, args.slowloris_seconds, results[name].setdefault("slowloris", {})))
            for name in names}
        for t in trickles.values():
            t.start()
        for t in trickles.values():
            t.join()
        for name in names:
            results[name]["log_timeouts"] = len(servers[name].events_since("timeout", 0))
    finally:
        for s in servers.values():
            s.stop()
    print(table(results, names))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1, default=str)


if __name__ == "__main__":
    main()
