"""scripts/check-layers on small trees made for each case: a tree whose includes and links run
down passes, and each kind of include or link that runs up fails with its place named."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                     "check-layers")

# A tree that keeps every rule.
GOOD = {
    "base/Text.h": '#include <string>\n',
    "base/CMakeLists.txt": "updater_library(updater_base SOURCES Text.cpp LIBS dep::jsoncpp)\n",
    "net/Http.cpp": '#include "net/Http.h"\n#include "base/Text.h"\n',
    "install/Installer.cpp": '#include "net/Http.h"\n#include "base/Text.h"\n',
    "ui/uilib/Control.cpp": '#include "ui/uilib/Control.h"\n#include "base/Text.h"\n',
    "ui/MainWnd.cpp": '#include "install/Installer.h"\n#include "ui/uilib/Control.h"\n',
    "ui/CMakeLists.txt": "updater_library(updater_ui SOURCES MainWnd.cpp LIBS uilib updater_install)\n",
    "app/WinMain.cpp": '#include "ui/MainWnd.h"\n',
    "app/CMakeLists.txt": "updater_program(KivaroUpdater LIBS updater_ui updater_diag updater_resources)\n",
    "diag/CrashReport.cpp": '#include "diag/CrashReport.h"\n',
    "install/Texts.cpp": '#include "resources/resource.h"\n',
    "samples/Sample.cpp": '#include "base/Text.h"\n',
    "tests/app/AnyTest.cpp": '#include "app/InstanceBlock.h"\n#include "ui/MainWnd.h"\n',
}

# Each case adds one file to the good tree and names the line the check must report.
BAD = [
    ("net includes install", "net/Bad.cpp", '#include "install/Installer.h"\n',
     "net/Bad.cpp:1: net includes install/Installer.h"),
    ("base includes app", "base/Bad.h", '// x\n#include "app/InstanceBlock.h"\n',
     "base/Bad.h:2: base includes app/InstanceBlock.h"),
    ("the toolkit includes the window base", "ui/uilib/Bad.cpp", '#include "ui/WindowBase.h"\n',
     "ui/uilib/Bad.cpp:1: ui/uilib includes ui/WindowBase.h"),
    ("the toolkit includes the installer", "ui/uilib/Bad2.cpp",
     '#include "install/Installer.h"\n', "ui/uilib/Bad2.cpp:1: ui/uilib includes install/Installer.h"),
    ("diag includes base", "diag/Bad.cpp", '#include "base/Text.h"\n',
     "diag/Bad.cpp:1: diag includes base/Text.h"),
    ("a layer includes a resource script", "base/Bad2.cpp", '#include "resources/Texts.rc"\n',
     "base/Bad2.cpp:1: base includes resources/Texts.rc"),
    ("a layer includes a test helper", "install/Bad.cpp", '#include "tests/support/Zip.h"\n',
     "install/Bad.cpp:1: install includes tests/support/Zip.h"),
    ("ui links app", "ui/CMakeLists.txt",
     "updater_library(updater_ui SOURCES MainWnd.cpp\n  LIBS uilib updater_app)\n",
     "ui/CMakeLists.txt:2: ui links updater_app"),
    ("net links install", "net/CMakeLists.txt", "updater_library(updater_net LIBS updater_install)\n",
     "net/CMakeLists.txt:1: net links updater_install"),
]


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as out:
            out.write(text)


def run_check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def test_good_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, GOOD)
            done = run_check(root)
            self.assertEqual((done.returncode, done.stdout), (0, ""))

    def test_each_include_or_link_against_the_layers_fails(self):
        for name, path, text, report in BAD:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, dict(GOOD, **{path: text}))
                done = run_check(root)
                self.assertEqual((done.returncode, done.stdout.splitlines()), (1, [report]))

    def test_this_repository_passes(self):
        done = subprocess.run([sys.executable, CHECK], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main()
