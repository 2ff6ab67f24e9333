"""scripts/setup --check, the machine check scripts/build runs: it needs no root, passes on this
ready machine, and names what is missing (and that `sudo scripts/setup` installs it) when the
compiler is off PATH or the third-party sources are not in their cache."""
import os
import subprocess
import tempfile
import unittest

SETUP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "setup")
COMPILER = "i686-w64-mingw32-g++-posix"
NOBODY = 65534


def path_without(command, into):
    """A PATH of one folder holding every command of the usual PATH but `command`."""
    os.mkdir(into)
    for folder in ("/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"):
        if not os.path.isdir(folder):
            continue
        for name in os.listdir(folder):
            link = os.path.join(into, name)
            if name != command and not os.path.lexists(link):
                os.symlink(os.path.join(folder, name), link)
    return into


def run_setup(*args, **env_changes):
    """Runs scripts/setup as a user without root (nobody, when this runs as root)."""
    env = dict(os.environ, SKIP_WINEPREFIX="1", HOME="/nonexistent")
    env.update(env_changes)
    command = ["/bin/bash", SETUP, *args]
    if os.getuid() == 0:
        if not os.path.exists("/usr/bin/setpriv"):
            raise unittest.SkipTest("running as root, and no setpriv to leave it")
        command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                   *command]
    return subprocess.run(command, env=env, capture_output=True, text=True, cwd="/")


class SetupCheck(unittest.TestCase):
    def test_ready_machine_passes_without_root(self):
        r = run_setup("--check")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")

    def test_missing_prerequisites_are_named(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.chmod(tmp, 0o755)  # the user without root reads it
            bare_path = path_without(COMPILER, os.path.join(tmp, "bin"))
            empty_cache = os.path.join(tmp, "cache")
            os.mkdir(empty_cache)
            cases = [
                ("compiler off PATH", {"PATH": bare_path},
                 ["the cross compiler: %s (package g++-mingw-w64-i686-posix)" % COMPILER]),
                ("empty source cache", {"DEPS_CACHE": empty_cache},
                 ["the source of zlib 1:1.2.13.dfsg-1 in " + empty_cache,
                  "the source of libjsoncpp 1.9.5-4 in " + empty_cache,
                  "the source of pugixml 1.13-0.2 in " + empty_cache,
                  "the source of libzstd 1.5.4+dfsg2-5 in " + empty_cache,
                  "the concurrentqueue 1.0.3+ds-1 headers in " + empty_cache]),
            ]
            for name, env, expected in cases:
                with self.subTest(name):
                    r = run_setup("--check", **env)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    lines = r.stderr.splitlines()
                    self.assertEqual(lines[0], "This machine lacks what the build and the tests need:")
                    self.assertEqual(sorted(lines[1:-1]), sorted("  - " + e for e in expected))
                    self.assertEqual(lines[-1], "sudo scripts/setup installs it.")

    def test_installing_asks_for_root(self):
        r = run_setup()
        self.assertEqual(r.returncode, 1)
        self.assertIn("scripts/setup must run as root", r.stderr)


if __name__ == "__main__":
    unittest.main()
