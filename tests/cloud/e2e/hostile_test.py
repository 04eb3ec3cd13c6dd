#!/usr/bin/python3
"""The command line against a scripted server that trickles, floods, answers HTML or keeps the
calendars on another host, and with password commands that hang or flood: every command ends
within its stated bound, in one line that names the server and never a password."""
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from servers import Process, PYTHON, home_env  # noqa: E402

ALMANOR = None
SCRIPTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support",
                        "scripted_dav.py")
DEADLINE = 120          # one request, docs/cloud.md
PASSWORD_LIMIT = 30     # the password command
SLACK = 15              # start-up, the local store, a loaded machine
MiB = 1 << 20


class ScriptedDav(Process):
    def __init__(self, folder, *options):
        os.makedirs(folder)
        self.control = os.path.join(folder, "control")
        self.set("fault=pass")
        port_file = os.path.join(folder, "port")
        super().__init__([PYTHON, SCRIPTED, "--port-file", port_file, "--control", self.control,
                          *options])
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("scripted server did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())
        self.url = f"http://127.0.0.1:{self.port}/"
        self.origin = f"127.0.0.1:{self.port}"

    def set(self, words):
        with open(self.control + ".tmp", "w") as f:
            f.write(words)
        os.replace(self.control + ".tmp", self.control)

    def requests(self):
        try:
            with open(self.control + ".log") as f:
                return [l.split() for l in f.read().splitlines()]
        except OSError:
            return []


class Machine:
    def __init__(self, root, name):
        self.home = os.path.join(root, name)
        os.makedirs(self.home)
        self.env = home_env(self.home)
        self.settings = os.path.join(self.home, ".config", "Almanor", "settings.ini")

    def run(self, *args):
        """(exit status, stdout, stderr lines, seconds)."""
        started = time.monotonic()
        p = subprocess.run([ALMANOR, *args], env=self.env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=DEADLINE * 3)
        return p.returncode, p.stdout, p.stderr.splitlines(), time.monotonic() - started

    def ok(self, *args):
        rc, out, err, _ = self.run(*args)
        if rc != 0:
            raise AssertionError(f"almanor {' '.join(args)} -> {rc}\n{out}\n{err}")
        return out

    def login(self, url, command="echo s3cret"):
        return self.ok("cloud", "login", url, "--user", "alice", "--password-command", command)

    def stored(self):
        try:
            with open(self.settings) as f:
                return f.read()
        except OSError:
            return ""


def peak_of(machine, *args):
    """Runs almanor in a process of its own and measures its own peak memory (wait4)."""
    p = subprocess.Popen([ALMANOR, *args], env=machine.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def drain(stream, into):
        into.append(stream.read())

    outs, errs = [], []
    threads = [threading.Thread(target=drain, args=(p.stdout, outs)),
               threading.Thread(target=drain, args=(p.stderr, errs))]
    for t in threads:
        t.start()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    for t in threads:
        t.join()
    out, err = outs[0].decode(), errs[0].decode()
    return p.returncode, out, err.splitlines(), usage.ru_maxrss * 1024


class Hostile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.count = 0

    def server(self, *options):
        self.count += 1
        s = ScriptedDav(os.path.join(self.dir.name, f"server{self.count}"), *options)
        self.addCleanup(s.stop)
        return s

    def machine(self, name):
        return Machine(self.dir.name, name)

    def test_a_trickling_server_costs_one_deadline_per_command(self):
        # One byte every 10 s never trips the 30 s stall: only the deadline ends it.
        at_login = self.server()
        at_login.set("fault=trickle every=10")
        at_sync = self.server()
        b = self.machine("b")
        b.login(at_sync.url)
        b.ok("events", "add", "Trip", "--date", "2027-03-14")
        logged_in = len(at_sync.requests())
        at_sync.set("fault=trickle every=10")
        results = {}

        def run(name, machine, *args):
            results[name] = machine.run(*args)

        threads = [threading.Thread(target=run, args=("login", self.machine("a"), "cloud", "login",
                                                      at_login.url, "--user", "alice",
                                                      "--password-command", "echo s3cret")),
                   threading.Thread(target=run, args=("sync", b, "sync"))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        for name, (_, _, _, seconds) in results.items():
            print(f"{name} against a trickling server gave up after {seconds:.1f} s", file=sys.stderr)
        rc, _, err, seconds = results["login"]
        self.assertEqual(rc, 2, err)
        self.assertEqual(len(err), 1, err)
        self.assertIn(at_login.origin, err[0])
        self.assertIn(f"did not finish its answer within {DEADLINE} s", err[0])
        self.assertLess(seconds, DEADLINE + SLACK)

        rc, _, err, seconds = results["sync"]
        self.assertEqual(rc, 1, err)
        self.assertTrue(any(at_sync.origin in l and "did not finish its answer" in l for l in err),
                        err)
        self.assertLess(seconds, DEADLINE + SLACK)
        trickled = at_sync.requests()[logged_in:]
        self.assertEqual(len(trickled), 1, trickled)

    def test_200_mb_of_junk_stays_small_and_ends_in_one_line(self):
        server = self.server()
        a = self.machine("a")
        for junk in ("junk-elements", "junk-responses", "junk-text", "junk-tag"):
            server.set(f"fault={junk} size=200000000")
            rc, _, err, peak = peak_of(a, "cloud", "login", server.url, "--user", "alice",
                                       "--password-command", "echo s3cret")
            print(f"{junk}: peak resident memory {peak / MiB:.0f} MiB", file=sys.stderr)
            self.assertEqual(rc, 2, (junk, err))
            self.assertEqual(len(err), 1, (junk, err))
            self.assertIn(server.origin, err[0])
            self.assertLess(peak, 256 * MiB, junk)
            self.assertNotIn("cloudServer", a.stored())

    def test_password_commands_that_hang_or_flood_end_in_one_line(self):
        server = self.server()
        a = self.machine("a")
        pid_file = os.path.join(self.dir.name, "pid")
        for command, expected in ((f"sleep 1000 & echo $! > {pid_file}; wait",
                                   f"did not finish within {PASSWORD_LIMIT} s"),
                                  ("yes", "printed more than 64 KiB")):
            rc, _, err, seconds = a.run("cloud", "login", server.url, "--user", "alice",
                                           "--password-command", command)
            self.assertEqual(rc, 2, err)
            self.assertEqual(len(err), 1, err)
            self.assertIn(expected, err[0])
            self.assertLess(seconds, PASSWORD_LIMIT + SLACK)
            self.assertNotIn("cloudServer", a.stored())
        with open(pid_file) as f:
            child = int(f.read())

        def running():
            try:
                with open(f"/proc/{child}/stat") as f:
                    return f.read().split()[2] != "Z"
            except OSError:
                return False
        for _ in range(100):  # SIGKILL lands when the process is next scheduled
            if not running():
                break
            time.sleep(0.02)
        self.assertFalse(running(), "the command's child still runs")
        self.assertEqual(server.requests(), [], "asked the server without a password")

        # Once per command: login, then sync (a pull and a push).
        counter = os.path.join(self.dir.name, "asked")
        counting = f"echo asked >> {counter}; echo s3cret"
        a.login(server.url, counting)
        a.ok("events", "add", "Trip", "--date", "2027-03-14")
        a.ok("sync")
        with open(counter) as f:
            self.assertEqual(len(f.read().splitlines()), 2)
        # A command that hangs at sync costs its limit once, not once per step.
        with open(a.settings) as f:
            text = f.read().replace(counting, "sleep 1000")
        with open(a.settings, "w") as f:
            f.write(text)
        a.ok("events", "add", "Pending", "--date", "2027-03-15")
        rc, _, err, seconds = a.run("sync")
        self.assertEqual(rc, 1, err)
        self.assertLess(seconds, PASSWORD_LIMIT + SLACK)

    def test_a_password_typed_into_a_url_is_never_printed(self):
        server = self.server()
        a = self.machine("a")
        for url in ("ftp://user:hunter2@host/", "https://user:hunter2@[bad/",
                    "http://user:hunter2@host:notaport/", "https://user:hun/ter2@host/",
                    "user:hunter2@host", f"http://user:hunter2@127.0.0.1:{server.port}/"):
            rc, out, err, _ = a.run("cloud", "login", url, "--user", "alice",
                                       "--password-command", "echo s3cret")
            self.assertEqual(rc, 2, (url, err))
            self.assertEqual(len(err), 1, (url, err))
            self.assertNotIn("hunter2", out + "\n".join(err))
            self.assertNotIn("ter2", out + "\n".join(err))
        # The parser's own complaints quote their arguments.
        rc, out, err, _ = a.run("cloud", "login", server.url, "https://me:hunter2@x/")
        self.assertEqual(rc, 2)
        self.assertNotIn("hunter2", out + "\n".join(err))
        # A settings file holding one (written by hand) is never echoed either.
        a.login(server.url)
        with open(a.settings) as f:
            text = f.read().replace(server.url, f"http://me:hunter2@127.0.0.1:{server.port}/")
        with open(a.settings, "w") as f:
            f.write(text)
        for args in (("cloud", "status"), ("cloud", "status", "--json"), ("sync",)):
            rc, out, err, _ = a.run(*args)
            self.assertNotIn("hunter2", out + "\n".join(err), args)
            self.assertIn(f"127.0.0.1:{server.port}", out + "\n".join(err), args)

    def test_a_pull_answered_with_html_changes_nothing(self):
        server = self.server()
        a, b = self.machine("a"), self.machine("b")
        a.login(server.url)
        a.ok("events", "add", "Trip", "--date", "2027-03-14")
        a.ok("sync")
        b.login(server.url)
        for fault, expected in (("html207", "unreadable answer"), ("html", "answered 200")):
            server.set(f"fault={fault} method=REPORT")
            rc, _, err, _ = b.run("sync")
            failed = [l for l in err if expected in l]
            self.assertTrue(failed, err)
            for line in failed:
                self.assertIn(server.origin, line)
            self.assertEqual(b.ok("events", "list"), "")
        server.set("fault=pass")
        b.ok("sync")
        self.assertIn("Trip", b.ok("events", "list"))

    def test_a_calendar_home_on_a_second_server(self):
        second = self.server()
        first = self.server("--home", second.url + "calendars/alice/")
        a, b = self.machine("a"), self.machine("b")
        a.login(first.url)
        self.assertIn(f"cloudOrigins=http://127.0.0.1:{second.port}", a.stored())
        self.assertIn(f"cloudHome={second.url}calendars/alice/", a.stored())
        a.ok("events", "add", "On the second host", "--date", "2027-03-14")
        a.ok("sync")
        puts = [r for r in second.requests() if r[0] == "PUT"]
        self.assertEqual(len(puts), 1)
        self.assertTrue(all(r[2] == "alice" for r in second.requests()), second.requests())
        b.login(first.url)
        b.ok("sync")
        self.assertIn("On the second host", b.ok("events", "list"))


def main():
    global ALMANOR
    ALMANOR = os.path.abspath(sys.argv.pop(1))
    result = unittest.main(exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
