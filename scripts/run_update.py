#!/usr/bin/python3
"""One real update, end to end, watched from outside; scripts/run-update starts it inside a
display and a warm wineserver.

It lays out an install directory with version 1.0 of the sample client in the Wine prefix,
starts the client and its daemon from there, packs version 1.1 into a ZIP, serves it from the
test server on 127.0.0.1, starts the updater with the base64 launch parameter, waits for the
finished state, saves a screenshot, presses the finishing button and says what happened. With
--fail the server answers with an error instead and the run shows the failure message. With
--delta, 1.0 is installed as the release make-package packed (its manifest in the reserved
folder) and the update comes through the delta from it, the full package's address answering
404.

Every step prints a line while it runs; the summary at the end marks each check "ok", "FAILED"
or "not checked" (with the part of the program that does not exist yet).
"""

import argparse
import base64
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(REPO, "tests", "support", "http_server.py")
MAKE_PACKAGE = os.path.join(REPO, "scripts", "make-package")
WINDOW_TITLE = "更新中..."
FAILURE_CAPTION = "错误"
PRODUCT_NAME = "Kivaro"
FAILURE_TEXT = "文件释放失败,请关闭%s后再重新运行." % PRODUCT_NAME
# The finishing button in the 680x410 window's client area: 289..409 x 336..374.
BUTTON_CENTRE = (349, 355)
CLIENT_BLOCK_EXE = "Kivaro.exe"
DAEMON_EXE = "KivaroDaemon.exe"
UPDATER_EXE = "KivaroUpdater.exe"

T0 = time.monotonic()


def say(text):
    print("[run-update %5.1fs] %s" % (time.monotonic() - T0, text), flush=True)


class Summary:
    def __init__(self):
        self.rows = []

    def add(self, state, text):
        self.rows.append((state, text))
        say("%s: %s" % (state, text))

    def ok(self, text):
        self.add("ok", text)

    def failed(self, text):
        self.add("FAILED", text)

    def check(self, passed, text, detail=""):
        """A check that passed is ok; one that did not is FAILED."""
        if passed:
            self.ok(text)
        else:
            self.failed(text + (": " + detail if detail else ""))

    def print(self):
        print("\n==== what happened ====")
        for state, text in self.rows:
            print("  %-12s %s" % ("[" + state + "]", text))
        failed = sum(1 for s, _ in self.rows if s == "FAILED")
        print("==== %d ok, %d failed ====" % (sum(1 for s, _ in self.rows if s == "ok"), failed))
        return failed


# ----------------------------------------------------------------------------------------------
# Wine paths and processes

class Prefix:
    def __init__(self, path):
        self.path = os.path.abspath(path)

    def unix(self, windows_path):
        drive, rest = windows_path[0].lower(), windows_path[2:].replace("\\", "/").lstrip("/")
        root = "/" if drive == "z" else os.path.join(self.path, "drive_" + drive)
        return os.path.join(root, rest)

    def processes(self):
        """Windows command line -> unix pid of every Wine process of this prefix."""
        found = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    env = f.read().split(b"\0")
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            except OSError:
                continue
            if ("WINEPREFIX=" + self.path).encode() in env:
                found[cmd] = int(entry)
        return found

    def running(self, command_line):
        return command_line in self.processes()


def wine(args, log, cwd=None, debug="-all"):
    env = dict(os.environ, WINEDEBUG=debug)
    return subprocess.Popen(["wine"] + args, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            cwd=cwd, env=env)


def wait_for(predicate, seconds, step=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def read_trace(path):
    try:
        with open(path, encoding="utf-8") as f:
            return dict(line.rstrip("\r\n").split("=", 1) for line in f if "=" in line)
    except OSError:
        return None


# ----------------------------------------------------------------------------------------------
# X windows

def xdotool(*args):
    r = subprocess.run(["xdotool"] + list(args), capture_output=True, text=True,
                       env=dict(os.environ, LANG="zh_CN.UTF-8"))
    return r.stdout.strip() if r.returncode == 0 else ""


def windows_of(unix_pid):
    """Name -> X window id of the visible windows of one Wine process."""
    found = {}
    for wid in xdotool("search", "--onlyvisible", "--pid", str(unix_pid)).split():
        found.setdefault(xdotool("getwindowname", wid), wid)
    return found


def screenshot(wid, path):
    target = ["-id", wid] if wid else ["-root"]
    xwd = subprocess.run(["xwd", "-silent"] + target, capture_output=True)
    if xwd.returncode != 0:
        return False
    png = subprocess.run(["/usr/bin/convert", "xwd:-", path], input=xwd.stdout,
                         capture_output=True)
    return png.returncode == 0 and os.path.exists(path)


# ----------------------------------------------------------------------------------------------
# The sample install and the package

def version_files(bin_dir, version):
    """Relative path -> bytes of one version of the sample client's install directory."""
    files = {
        CLIENT_BLOCK_EXE: open(os.path.join(bin_dir, CLIENT_BLOCK_EXE), "rb").read(),
        DAEMON_EXE: open(os.path.join(bin_dir, DAEMON_EXE), "rb").read(),
        # The samples report the version these give them in their start traces.
        CLIENT_BLOCK_EXE + ".options": ("--version=%s\r\n" % version).encode(),
        DAEMON_EXE + ".options": ("--version=%s\r\n" % version).encode(),
        "version.txt": ("%s\r\n" % version).encode(),
    }
    if version == "1.0":
        files["data/old-settings.ini"] = b"[client]\r\nversion=1.0\r\n"
    else:
        files["data/news.txt"] = ("Kivaro %s\r\n" % version).encode() * 200
        files["data/levels/level-01.dat"] = bytes((i * 7) % 256 for i in range(300000))
    return files


def write_tree(root, files):
    for rel, data in files.items():
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def make_package(tree, path, url=None, install_dir=None, version="1.1", more=()):
    """Packs `tree` into `path` with scripts/make-package, as a release is made; with `url` and
    `install_dir` it also prints the launch parameter; `more` are further options. Its printed
    fields by name."""
    command = [MAKE_PACKAGE, tree, path, "--version", version] + list(more)
    if url is not None:
        command += ["--url", url, "--path", install_dir]
    r = subprocess.run(command, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("scripts/make-package refused the package:\n" + r.stdout + r.stderr)
    return dict(line.split(": ", 1) for line in r.stdout.splitlines() if ": " in line)


def tree_matches(root, files):
    """The relative paths whose bytes on disk differ from `files`."""
    wrong = []
    for rel, data in files.items():
        try:
            with open(os.path.join(root, *rel.split("/")), "rb") as f:
                if f.read() != data:
                    wrong.append(rel)
        except OSError:
            wrong.append(rel + " (missing)")
    return wrong


# ----------------------------------------------------------------------------------------------
# The local server

def start_server(run_dir, root):
    server_dir = os.path.join(run_dir, "server")
    r = subprocess.run([sys.executable, SERVER, "start", "--dir", server_dir, "--root", root,
                        "--watch-pid", str(os.getpid()), "--idle-exit", "900"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("the local server did not start:\n" + r.stdout + r.stderr)
    with open(os.path.join(server_dir, "ports.txt")) as f:
        return server_dir, dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def stop_server(server_dir):
    subprocess.run([sys.executable, SERVER, "stop", "--dir", server_dir], capture_output=True)


def served_requests(port, tag):
    try:
        r = subprocess.run(["curl", "-s", "--max-time", "2",
                            "http://127.0.0.1:%s/stats/%s" % (port, tag)],
                           capture_output=True, text=True)
        return int(re.search(r"requests=(\d+)", r.stdout).group(1))
    except (AttributeError, ValueError, OSError):
        return 0


# ----------------------------------------------------------------------------------------------
# The run

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--fail", nargs="?", const="404", default=None,
                        choices=["404", "500", "closed", "cut"],
                        help="serve a failing answer instead of the package (default 404)")
    parser.add_argument("--delta", action="store_true",
                        help="update through the delta from the installed release")
    parser.add_argument("--install-dir", default="C:\\Program Files\\Kivaro")
    parser.add_argument("--timeout", type=int, default=120,
                        help="seconds to wait for the finished state")
    args = parser.parse_args()
    if args.delta and args.fail:
        parser.error("--delta and --fail do not go together")

    summary = Summary()
    prefix = Prefix(os.environ["WINEPREFIX"])
    bin_dir = os.path.join(os.path.abspath(args.build_dir), "bin")
    run_dir = os.path.join(os.path.abspath(args.build_dir), "run-update")
    install_win = args.install_dir.rstrip("\\")
    install = prefix.unix(install_win)
    updater_dir_win = "C:\\KivaroRun\\Updater"
    updater_dir = prefix.unix(updater_dir_win)
    package_file = os.path.join(updater_dir, "tmp", "delta.zip" if args.delta else "install.zip")
    mode = "failing server (%s)" % args.fail if args.fail else "package server"
    say("mode: %s; display %s; prefix %s" % (mode, os.environ.get("DISPLAY"), prefix.path))

    # 1. A clean place for the run; the server's certificates stay for the next one.
    os.makedirs(run_dir, exist_ok=True)
    for entry in os.listdir(run_dir):
        if entry != "server":
            path = os.path.join(run_dir, entry)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    log = open(os.path.join(run_dir, "wine.log"), "ab")
    for stale in (install, updater_dir):
        shutil.rmtree(stale, ignore_errors=True)

    # 2. Version 1.0 installed, the updater in a folder of its own.
    old = version_files(bin_dir, "1.0")
    write_tree(install, old)
    os.makedirs(updater_dir)
    shutil.copy2(os.path.join(bin_dir, UPDATER_EXE), updater_dir)
    base_package = os.path.join(run_dir, "Kivaro-1.0.zip")
    if args.delta:
        # 1.0 as the updater leaves a release it installed: its manifest in the reserved folder.
        write_tree(os.path.join(run_dir, "release-1.0"), old)
        make_package(os.path.join(run_dir, "release-1.0"), base_package, version="1.0")
        with zipfile.ZipFile(base_package) as z:
            write_tree(install, {".kvupdate/manifest.json": z.read(".kvupdate-manifest.json")})
    summary.ok("install directory %s laid out with version 1.0 (%d files%s)" % (
        install_win, len(old), ", release 1.0's manifest" if args.delta else ""))

    # 3. The client and its daemon running from there.
    client_win = install_win + "\\" + CLIENT_BLOCK_EXE
    daemon_win = install_win + "\\" + DAEMON_EXE
    client = wine([client_win], log)
    daemon = wine([daemon_win], log)
    client_trace_path = os.path.join(install, CLIENT_BLOCK_EXE + ".started.txt")
    daemon_trace_path = os.path.join(install, DAEMON_EXE + ".started.txt")
    client_trace = wait_for(lambda: read_trace(client_trace_path), 30)
    daemon_trace = wait_for(lambda: read_trace(daemon_trace_path), 30)
    client_child = client_win + " --child"
    if not (client_trace and daemon_trace):
        summary.failed("the sample client and daemon did not start (see %s)" % log.name)
        return summary.print()
    os.remove(client_trace_path)  # the new client's start leaves a fresh one
    old_child = wait_for(lambda: prefix.processes().get(client_child), 10)
    old_daemon_child = wait_for(lambda: prefix.processes().get(daemon_win + " --child"), 10)
    summary.ok("client %s (pid %s, version %s, child pid %s) and daemon (pid %s, version %s, "
               "child pid %s) running" % (
                   CLIENT_BLOCK_EXE, client_trace["pid"], client_trace["version"],
                   client_trace["child"], daemon_trace["pid"], daemon_trace["version"],
                   daemon_trace["child"]))

    # 4. Version 1.1 laid out as a release tree, packed by scripts/make-package and served.
    new = version_files(bin_dir, "1.1")
    release_tree = os.path.join(run_dir, "release-1.1")
    write_tree(release_tree, new)
    package = os.path.join(run_dir, "Kivaro-1.1.zip")
    server_dir, ports = start_server(run_dir, run_dir)
    tag = "run-%d" % os.getpid()
    port = ports["http"]
    if args.fail == "closed":
        url = "http://127.0.0.1:%s/Kivaro-1.1.zip" % ports["closed"]
    elif args.fail == "cut":
        # The cut is half the package, whose size only packing tells.
        make_package(release_tree, package)
        url = "http://127.0.0.1:%s/tag=%s/cut=%d/file%s" % (
            port, tag, os.path.getsize(package) // 2, urllib.parse.quote(package))
    elif args.fail:
        url = "http://127.0.0.1:%s/tag=%s/status/%s/Kivaro-1.1.zip" % (port, tag, args.fail)
    else:
        url = "http://127.0.0.1:%s/tag=%s/file%s" % (port, tag, urllib.parse.quote(package))
    more = ()
    if args.delta:
        delta = os.path.join(run_dir, "Kivaro-1.0-1.1.zip")
        delta_url = "http://127.0.0.1:%s/tag=%s/file%s" % (port, tag, urllib.parse.quote(delta))
        # Only the delta can carry the update: the full package's address answers 404.
        url = "http://127.0.0.1:%s/tag=%s/status/404/Kivaro-1.1.zip" % (port, tag)
        more = ("--delta-from", base_package, "--delta-out", delta, "--delta-url", delta_url)
    made = make_package(release_tree, package, url, install_win, more=more)
    if args.delta:
        summary.ok("delta %s (%d bytes beside the full package's %d) made by scripts/make-package,"
                   " served at %s" % (os.path.basename(delta), os.path.getsize(delta),
                                      os.path.getsize(package), delta_url))
    summary.ok("package %s (%d files, %d bytes, sha256 %s) made by scripts/make-package, %s at %s"
               % (os.path.basename(package), len(new), os.path.getsize(package),
                  made["sha256"], "the server answers instead" if args.fail else "served", url))

    # 5. The updater, with the launch parameter make-package printed (JSON in code page 936).
    parameter = made["delta parameter" if args.delta else "parameter"]
    say("launch parameter %s = base64(%s)" % (
        parameter, base64.b64decode(parameter).decode("gbk")))
    updater_win = updater_dir_win + "\\" + UPDATER_EXE
    updater_log = open(os.path.join(run_dir, "updater.log"), "ab")
    updater = wine([updater_win, parameter], updater_log, cwd=updater_dir,
                   debug="-all,+debugstr")
    summary.ok("%s started under Wine (unix pid %d)" % (updater_win, updater.pid))

    # 6. Wait for the window, then for its finished state (or its failure message).
    window = wait_for(lambda: windows_of(updater.pid).get(WINDOW_TITLE) or
                      updater.poll() is not None, 30, 0.2)
    window = window if isinstance(window, str) else None
    summary.check(window is not None, "the update window \"%s\" appeared" % WINDOW_TITLE,
                  "no such window; the updater %s" % (
                      "exited with code %s" % updater.returncode
                      if updater.poll() is not None else "runs without it"))

    saw_package = False
    pressed = False
    message_box = None
    last_note = 0
    deadline = time.monotonic() + args.timeout
    while window and time.monotonic() < deadline and updater.poll() is None:
        saw_package = saw_package or os.path.exists(package_file)
        wins = windows_of(updater.pid)
        message_box = wins.get(FAILURE_CAPTION)
        if message_box:
            break
        requested = served_requests(port, tag)
        if not args.fail and requested and not os.path.exists(package_file) \
                and not tree_matches(install, new):
            time.sleep(1)  # the finished state is posted right after the package is deleted
            break
        if time.monotonic() - last_note > 2:
            size = os.path.getsize(package_file) if os.path.exists(package_file) else None
            say("waiting: package requests %d, tmp\\install.zip %s, old client %s" % (
                requested, "%d bytes" % size if size is not None else "absent",
                "running" if client.poll() is None else "ended"))
            last_note = time.monotonic()
        time.sleep(0.2)

    # 7. Screenshot, then the button (or the message box's OK).
    shot = os.path.join(run_dir, "failure.png" if args.fail else "finished.png")
    if window and (message_box or not args.fail) and updater.poll() is None:
        target = message_box or window
        summary.check(screenshot(target, shot), "screenshot saved: %s" % shot)

    else:
        summary.check(False, "screenshot of the %s" % (
            "failure message" if args.fail else "finished state"),
            "nothing to take it of")

    if args.fail:
        summary.check(message_box is not None,
                      "failure message box \"%s\" shown (its text: %s)" % (
                          FAILURE_CAPTION, FAILURE_TEXT))
        if message_box:
            xdotool("windowfocus", message_box)
            xdotool("key", "--window", message_box, "Return")
            wait_for(lambda: updater.poll() is not None, 10)
    else:
        finished = bool(window) and updater.poll() is None and not message_box and \
            not os.path.exists(package_file) and not tree_matches(install, new)
        summary.check(finished, "finished state reached (package unpacked, button shown)",
                      "a failure message appeared" if message_box else
                      "the updater exited first" if updater.poll() is not None else
                      "not within %d s" % args.timeout)
        if finished:
            say("pressing the finishing button at %d,%d" % BUTTON_CENTRE)
            xdotool("mousemove", "--window", window, str(BUTTON_CENTRE[0]),
                    str(BUTTON_CENTRE[1]))
            xdotool("click", "1")
            pressed = True
            summary.check(wait_for(lambda: updater.poll() is not None, 15),
                          "the window closed after the finishing button")
        elif message_box:
            xdotool("windowfocus", message_box)
            xdotool("key", "--window", message_box, "Return")

    # The old processes, as they were when the updater reached its end (before a new start).
    still_running = [name for name, alive in (
        ("client", client.poll() is None),
        ("its child", bool(old_child) and os.path.exists("/proc/%d" % old_child)),
        ("daemon", daemon.poll() is None),
        ("the daemon's child", bool(old_daemon_child) and
         os.path.exists("/proc/%d" % old_daemon_child))) if alive]

    if updater.poll() is None:
        wait_for(lambda: updater.poll() is not None, 5)
    if updater.poll() is None:
        summary.failed("%s still runs; ended by the run" % UPDATER_EXE)
        updater.kill()
        updater.wait()
    else:
        summary.check(updater.returncode == 0, "%s exited with code %d" % (
            UPDATER_EXE, updater.returncode))

    # 8. What the update did.
    summary.check(not still_running, "old client and daemon (each with its child) ended", "still running: " + ", ".join(still_running))
    requested = served_requests(port, tag)
    if args.fail:
        if args.fail != "closed":
            summary.check(requested > 0,
                          "the updater asked the failing server (%d requests)" % requested)
        summary.check(not tree_matches(install, old),
                      "install directory untouched: version 1.0 still in place")
        started = wait_for(lambda: read_trace(client_trace_path), 3)
        summary.check(not started, "no client started after the failure")
    else:
        wrong = tree_matches(install, new)
        summary.check(not wrong, "the files of version 1.1 in place (%d files)" % len(new), "wrong: " + ", ".join(wrong[:5]))
        if args.delta:
            # Release 1.0 listed it and 1.1 does not: it goes with the update.
            dropped = [rel for rel in old if rel not in new and
                       os.path.exists(os.path.join(install, *rel.split("/")))]
            summary.check(not dropped, "the files 1.1 dropped are gone", "still there: " +
                          ", ".join(dropped))
        summary.check(requested > 0 and not os.path.exists(package_file),
                      "package file %s\\tmp\\%s downloaded%s and deleted" % (
                          updater_dir_win, os.path.basename(package_file),
                          " (seen)" if saw_package else ""),
                      "still there" if os.path.exists(package_file) else "never requested")
        trace = wait_for(lambda: read_trace(client_trace_path), 15 if pressed else 1)
        summary.check(bool(trace) and trace.get("version") == "1.1" and
                      prefix.running(client_win),
                      "the new client started" + (" (version %s, pid %s)" % (
                          trace.get("version"), trace.get("pid")) if trace else ""))
    debug_lines = [line for line in open(updater_log.name, encoding="utf-8", errors="replace")
                   if "debugstr" in line]
    for line in debug_lines[-5:]:
        say("updater debug output: " + line.strip())

    stop_server(server_dir)
    say("logs: %s, %s; server log %s" % (log.name, updater_log.name,
                                         os.path.join(server_dir, "server.log")))
    return summary.print()


if __name__ == "__main__":
    sys.exit(1 if main() else 0)
