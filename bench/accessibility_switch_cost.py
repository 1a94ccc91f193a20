#!/usr/bin/env python3
"""What the helper's accessibility switch costs the desktop.

Usage: bench/accessibility_switch_cost.py HELPER [--rounds N] [--chars N]

Each round runs both cases on a fresh private desktop (Xvfb, openbox, a session bus, the
accessibility bus launcher started on demand as on desktops without one at log-in, a HOME of
its own), alternating:

  off  the desktop's switch is off when a Qt 5 form (tests/fixtures/login_form_qt.py) and
       Chromium (tests/fixtures/login_form.html) start; the helper starts afterwards, and neither
       application takes its switch in (Qt 5 and Chromium read it only as they start);
  on   the helper starts first and turns the switch on; the applications start after it.

For each application it prints its memory (PSS of its whole process tree), its CPU time over
five idle seconds, and the time the helper takes to type CHARS characters into its user-name
field (request to answer, median of five requests), with the ratio on/off.
"""
import argparse
import base64
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
TICK = os.sysconf("SC_CLK_TCK")


class Helper:
    def __init__(self, path, env):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env)
        assert json.loads(self.proc.stdout.readline()).get("ready")

    def call(self, operation, args):
        line = json.dumps({"id": str(uuid.uuid4()), "operation": operation, "args": args})
        self.proc.stdin.write(base64.b64encode(line.encode()) + b"\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        return answer

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(20)


def tree(pid):
    """pid and its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_seconds(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / TICK


class Desktop:
    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="velmora-a11y-bench-")
        self.procs = []
        env = {k: v for k, v in os.environ.items()
               if k not in ("QT_ACCESSIBILITY", "GNOME_ACCESSIBILITY", "NO_AT_BRIDGE",
                            "AT_SPI_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS")}
        env["HOME"] = self.home
        read, write = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                    "-nolisten", "tcp"], env, pass_fds=(write,))
        os.close(write)
        display = os.read(read, 64).decode().strip()
        os.close(read)
        env["DISPLAY"] = ":" + display
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env,
                         stdout=subprocess.PIPE)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self.env = env
        self.spawn(["openbox"], env)
        time.sleep(0.5)

    def spawn(self, argv, env, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, env=env, stderr=subprocess.DEVNULL, **kw)
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.procs):
            for pid in reversed(tree(proc.pid)):
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(self.home, ignore_errors=True)


def row_of(helper, pid, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        answer = helper.call("list", {"limit": 256})
        for row in answer.get("result", []):
            if row.get("processId") == pid:
                return row
        time.sleep(0.2)
    raise RuntimeError(f"no window of {pid}: {answer}")


def typing_ms(helper, row, chars, runs=5):
    assert helper.call("focus", {"expected": row}).get("result") is True
    row = dict(row, focused=True)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        answer = helper.call("input", {"expected": row,
                                       "events": [{"kind": "text", "text": "a" * chars}]})
        times.append((time.perf_counter() - start) * 1000)
        assert answer.get("ok"), answer
    return statistics.median(times)


def one_case(helper_path, on, chars):
    desktop = Desktop()
    try:
        env = desktop.env
        # The launcher runs (its switch off), its bus not started yet.
        desktop.spawn(["/usr/libexec/at-spi-bus-launcher"], env)
        time.sleep(0.5)
        helper = Helper(helper_path, env) if on else None
        qt = desktop.spawn(["/usr/bin/python3", os.path.join(FIXTURES, "login_form_qt.py")], env)
        chromium_argv = ["/usr/bin/chromium", "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--disable-gpu",
                         "--user-data-dir=" + os.path.join(desktop.home, "chromium")]
        chromium = desktop.spawn(chromium_argv + ["file://" + os.path.join(FIXTURES,
                                                                           "login_form.html")],
                                 env)
        time.sleep(6)  # both up and settled
        if helper is None:
            helper = Helper(helper_path, env)
        rows = {"qt": row_of(helper, qt.pid), "chromium": row_of(helper, chromium.pid)}
        pids = {"qt": qt.pid, "chromium": chromium.pid}
        result = {}
        for name, pid in pids.items():
            procs = tree(pid)
            result[name] = {"pss_mib": pss_kib(procs) / 1024}
        before = {name: cpu_seconds(tree(pid)) for name, pid in pids.items()}
        time.sleep(5)
        for name, pid in pids.items():
            result[name]["idle_cpu_ms"] = (cpu_seconds(tree(pid)) - before[name]) * 1000 / 5
        for name in ("qt", "chromium"):
            result[name]["typing_ms"] = typing_ms(helper, rows[name], chars)
        helper.close()
        return result
    finally:
        desktop.close()


def main():
    if os.geteuid() == 0:
        # As the tests run it: an unprivileged user, whose session bus takes only that user.
        os.execv("/usr/bin/setpriv", ["setpriv", "--reuid=65534", "--regid=65534",
                                      "--clear-groups", "--", sys.executable,
                                      os.path.abspath(__file__)] + sys.argv[1:])
    parser = argparse.ArgumentParser()
    parser.add_argument("helper", type=os.path.abspath)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--chars", type=int, default=100)
    args = parser.parse_args()
    runs = {False: [], True: []}
    for _ in range(args.rounds):
        for on in (False, True):
            runs[on].append(one_case(args.helper, on, args.chars))
    print(f"{args.rounds} rounds, {args.chars} characters a request; medians over the rounds")
    print(f"{'application':<10} {'measure':<22} {'switch off':>12} {'switch on':>12} {'ratio':>7}")
    for app in ("qt", "chromium"):
        for measure, unit in (("pss_mib", "MiB"), ("idle_cpu_ms", "ms CPU/s"),
                              ("typing_ms", "ms")):
            off = statistics.median(r[app][measure] for r in runs[False])
            on = statistics.median(r[app][measure] for r in runs[True])
            ratio = on / off if off else float("nan")
            print(f"{app:<10} {measure + ' (' + unit + ')':<22} {off:>12.2f} {on:>12.2f} "
                  f"{ratio:>6.2f}x")


if __name__ == "__main__":
    sys.exit(main())
