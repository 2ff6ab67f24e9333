#!/usr/bin/python3
"""scripts/make-package on real trees: what it packs and how (the release manifest first, UTF-8
names with the flag, deflated, the digest, the signature openssl verifies, the launch
parameter), the delta from an earlier release rebuilt with the real zstd tool, and every name it
must refuse without writing anything."""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(REPO, "scripts", "make-package")


MANIFEST = ".kvupdate-manifest.json"


def run(*args):
    args = [str(a) for a in args]
    if "--version" not in args:
        args += ["--version", "1.1"]
    return subprocess.run([TOOL] + args, capture_output=True, text=True)


def printed(result, key):
    for line in result.stdout.splitlines():
        if line.startswith(key + ": "):
            return line[len(key) + 2:]
    return None


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write(root, rel, data=b"x"):
    path = os.path.join(root, *rel.split("/")) if isinstance(rel, str) else os.path.join(
        os.fsencode(root), rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def make_key(folder, curve="prime256v1"):
    key = os.path.join(folder, "key-%s.pem" % curve)
    subprocess.run(["openssl", "ecparam", "-name", curve, "-genkey", "-noout", "-out", key],
                   check=True, capture_output=True)
    return key


class Tree(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="make-package-test-")
        self.keys = tempfile.TemporaryDirectory(prefix="make-package-keys-")
        self.addCleanup(self.keys.cleanup)
        self.dir = self.scratch.name
        self.tree = os.path.join(self.dir, "tree")
        self.out = os.path.join(self.dir, "Kivaro-1.1.zip")
        os.makedirs(self.tree)

    def tearDown(self):
        self.scratch.cleanup()


class Packs(Tree):
    FILES = {
        "版本.txt": b"1.1\r\n",
        "ascii.txt": b"plain",
        "数据/关卡/第一关.dat": bytes((i * 7) % 256 for i in range(100000)),
        "皮肤/Button.PNG": bytes(range(256)) * 10,
    }

    def setUp(self):
        super().setUp()
        for rel, data in self.FILES.items():
            write(self.tree, rel, data)
        os.makedirs(os.path.join(self.tree, "日志"))

    def test_every_name_utf8_with_the_flag_and_every_file_deflated(self):
        r = run(self.tree, self.out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(self.out) as z:
            infos = z.infolist()
            self.assertEqual(infos[0].filename, MANIFEST)
            self.assertEqual(sorted(i.filename for i in infos[1:]), sorted(
                list(self.FILES) + ["数据/", "数据/关卡/", "皮肤/", "日志/"]))
            for info in infos[1:]:
                self.assertTrue(info.flag_bits & 0x800, info.filename)
                if not info.is_dir():
                    self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, info.filename)
                    self.assertEqual(z.read(info), self.FILES[info.filename])
        # The stored bytes of the names themselves, as the updater reads them.
        raw = read_bytes(self.out)
        self.assertIn("数据/关卡/第一关.dat".encode("utf-8"), raw)
        self.assertNotIn("版本".encode("gbk"), raw)

    def test_the_manifest_lists_every_file_and_folder(self):
        r = run(self.tree, self.out, "--version", "2.10.3", "--product", "Kivaro测试")
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(self.out) as z:
            manifest = json.loads(z.read(MANIFEST).decode("utf-8"))
        self.assertEqual(manifest, {
            "format": 1, "product": "Kivaro测试", "version": "2.10.3",
            "files": sorted(({"name": rel, "size": len(data),
                              "sha256": hashlib.sha256(data).hexdigest()}
                             for rel, data in self.FILES.items()), key=lambda f: f["name"]),
            "folders": ["数据", "数据/关卡", "日志", "皮肤"]})

    def test_prints_the_digest_of_what_it_wrote(self):
        r = run(self.tree, self.out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(printed(r, "sha256"),
                         hashlib.sha256(read_bytes(self.out)).hexdigest())

    def test_signature_in_der_verifies_with_the_public_key(self):
        key = make_key(self.keys.name)
        r = run(self.tree, self.out, "--key", key)
        self.assertEqual(r.returncode, 0, r.stderr)
        sig = self.out + ".sig"
        self.assertEqual(printed(r, "signature"), sig)
        self.assertEqual(read_bytes(sig)[0], 0x30, "a DER SEQUENCE")
        pub = os.path.join(self.keys.name, "pub.pem")
        subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", pub], check=True)
        ok = subprocess.run(["openssl", "dgst", "-sha256", "-verify", pub, "-signature", sig,
                             self.out], capture_output=True)
        self.assertEqual(ok.returncode, 0)

    def test_launch_parameter_is_json_in_code_page_936(self):
        url = "https://cdn.example/Kivaro-1.1.zip?sig=abc&expires=1"
        path = "C:\\游戏\\Kivaro"
        r = run(self.tree, self.out, "--url", url, "--path", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        raw = base64.b64decode(printed(r, "parameter"))
        self.assertIn("游戏".encode("gbk"), raw)
        self.assertEqual(json.loads(raw.decode("gbk")),
                         {"url": url, "path": path, "sha256": printed(r, "sha256")})

    def test_a_stale_signature_goes_when_no_key_is_given(self):
        write(self.dir, "Kivaro-1.1.zip.sig", b"old")
        r = run(self.tree, self.out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(self.out + ".sig"))


class Refuses(Tree):
    """Each case: one bad name beside a good file; the refusal names it and writes nothing,
    an older package in OUT's place included."""

    CASES = [
        ("device name", ["CON.txt"]),
        ("device name in lower case", ["data/nul"]),
        ("device name before blanks", ["aux .txt"]),
        ("numbered device", ["LPT1.log"]),
        ("numbered device with a superscript", ["COM\u00b9"]),
        ("console device", ["CONIN$"]),
        ("trailing dot", ["readme."]),
        ("trailing space", ["dir /file.txt"]),
        ("dots only", ["..."]),
        ("colon", ["a:b.txt"]),
        ("stream", ["file.txt:hidden"]),
        ("angle bracket", ["a<b"]),
        ("pipe", ["a|b"]),
        ("question mark", ["why?.txt"]),
        ("asterisk", ["*.txt"]),
        ("quote", ['say"hi"']),
        ("backslash", ["back\\slash.txt"]),
        ("control character", ["bell\x07.txt"]),
        ("case-only duplicates", ["ReadMe.txt", "README.TXT"]),
        ("folder and file in different case", ["Data/x.txt", "data"]),
        ("the updater's own folder", [".kvupdate/journal"]),
        ("the updater's own name in other case", [".KvUpdate"]),
        ("name over 259 bytes in UTF-8", ["长" * 40 + "/" + "长" * 47 + ".t"]),
        ("path of 260 characters under the install root",
         ["/".join(["d" * 50] * 4) + "/" + "f" * 26]),
        ("path of 260 characters in the updater's staging folder",
         ["/".join(["d" * 50] * 4) + "/" + "f" * 12]),
    ]

    def setUp(self):
        super().setUp()
        self.fresh_tree()
        write(self.dir, "Kivaro-1.1.zip", b"older package")

    def fresh_tree(self):
        shutil.rmtree(self.tree)
        write(self.tree, "good.txt", b"good")

    def assertRefused(self, result, mentions):
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("refused", result.stderr)
        self.assertIn(mentions, result.stderr)
        self.assertEqual(read_bytes(self.out), b"older package")
        self.assertEqual(sorted(os.listdir(self.dir)), ["Kivaro-1.1.zip", "tree"])

    def test_names_the_updater_or_windows_would_refuse(self):
        for what, names in self.CASES:
            with self.subTest(what):
                self.fresh_tree()
                for name in names:
                    write(self.tree, name)
                self.assertRefused(run(self.tree, self.out), names[-1].split("/")[-1][:40])

    def test_the_updaters_name_below_the_top_is_the_players(self):
        write(self.tree, "data/.kvupdate/save.dat")
        self.assertEqual(run(self.tree, self.out).returncode, 0)

    def test_a_name_that_is_not_utf8(self):
        write(self.tree, b"caf\xe9.txt")
        self.assertRefused(run(self.tree, self.out), "not UTF-8")

    def test_a_name_not_in_normal_form_c(self):
        write(self.tree, "cafe\u0301.txt")
        self.assertRefused(run(self.tree, self.out), "normal form C")

    def test_a_symbolic_link(self):
        os.symlink("good.txt", os.path.join(self.tree, "link.txt"))
        self.assertRefused(run(self.tree, self.out), "link.txt")

    def test_a_special_file(self):
        os.mkfifo(os.path.join(self.tree, "pipe"))
        self.assertRefused(run(self.tree, self.out), "pipe")

    def test_the_length_limit_is_measured_under_the_given_path(self):
        name = "n" * 200
        write(self.tree, name)
        self.assertEqual(run(self.tree, self.out).returncode, 0)
        write(self.dir, "Kivaro-1.1.zip", b"older package")
        long_root = "C:\\" + "r" * 60
        self.assertRefused(run(self.tree, self.out, "--url", "http://x/p.zip", "--path",
                               long_root), name[:40])

    def test_the_manifest_name_in_the_tree(self):
        for name in (MANIFEST, ".KVUPDATE-Manifest.json/x.txt"):
            with self.subTest(name):
                self.fresh_tree()
                write(self.tree, name)
                self.assertRefused(run(self.tree, self.out), "release manifest")

    def test_a_version_that_is_not_dotted_numbers(self):
        for version in ("", "1.x", "v1.2", "1..2", "1.2.3.4.5", "-1"):
            with self.subTest(version):
                self.assertRefused(run(self.tree, self.out, "--version", version), "version")

    def test_a_key_that_is_not_p256(self):
        key = make_key(self.keys.name, "secp384r1")
        self.assertRefused(run(self.tree, self.out, "--key", key), "P-256")

    def test_a_package_inside_the_tree_it_packs(self):
        r = run(self.tree, os.path.join(self.tree, "p.zip"))
        self.assertRefused(r, "inside the tree")
        self.assertEqual(os.listdir(self.tree), ["good.txt"])

    def test_a_path_outside_code_page_936(self):
        self.assertRefused(run(self.tree, self.out, "--url", "http://x/p.zip", "--path",
                               "C:\\Spiele\\\u0e01"), "code page 936")


def unpack(package, into):
    with zipfile.ZipFile(package) as z:
        z.extractall(into)
    os.remove(os.path.join(into, MANIFEST))


def tree_of(root):
    """{relative name: bytes, or None for a folder} below `root`."""
    found = {}
    for top, dirs, files in os.walk(root):
        for leaf in dirs + files:
            path = os.path.join(top, leaf)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            found[rel] = None if os.path.isdir(path) else read_bytes(path)
    return found


def edited(data, *offsets):
    out = bytearray(data)
    for offset in offsets:
        out[offset:offset + 8] = b"EDITED!!"
    return bytes(out)


class Delta(Tree):
    """A release and the next one as trees: the delta carries the next release's manifest and
    exactly the new and changed files, and the real zstd tool rebuilds every patched one from
    the base file into the next release, byte for byte."""

    BIG = bytes(os.urandom(1 << 20)) * 2 + os.urandom(300000)
    OLD = {
        "Kivaro.exe": b"MZ old" * 1000,
        "数据/地图.pak": BIG,
        "数据/不变.txt": b"unchanged",
        "plugins/old.dll": b"dropped plugin",
        "Readme.TXT": b"renamed by case",
        "skin/logo.png": os.urandom(5000),
    }
    CASES = [
        ("added", {"new/新文件.txt": b"added"}, set(), {"new/新文件.txt"}, set()),
        ("edited in a few places", {"数据/地图.pak": edited(BIG, 10, 1500000, 2300000)},
         set(), set(), {"数据/地图.pak"}),
        ("replaced whole", {"skin/logo.png": os.urandom(5000)}, set(), {"skin/logo.png"}, set()),
        ("dropped", {}, {"plugins/old.dll"}, set(), set()),
        ("renamed by case", {"readme.txt": b"renamed by case"}, {"Readme.TXT"},
         {"readme.txt"}, set()),
        ("empty folder added", {"logs/": None}, set(), set(), set()),
    ]

    def setUp(self):
        super().setUp()
        self.old_tree = os.path.join(self.dir, "old")
        for rel, data in self.OLD.items():
            write(self.old_tree, rel, data)
        self.old = os.path.join(self.dir, "Kivaro-1.0.zip")
        r = run(self.old_tree, self.old, "--version", "1.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.delta = os.path.join(self.dir, "Kivaro-1.0-1.1.zip")

    def next_release(self, changes, dropped):
        shutil.rmtree(self.tree)
        for rel, data in self.OLD.items():
            if rel not in dropped:
                write(self.tree, rel, data)
        for rel, data in changes.items():
            if data is None:
                os.makedirs(os.path.join(self.tree, rel))
            else:
                write(self.tree, rel, data)

    def rebuild(self, into):
        """The base release unpacked, then the delta applied as the updater applies it."""
        unpack(self.old, into)
        with zipfile.ZipFile(self.delta) as z:
            manifest = json.loads(z.read(MANIFEST).decode("utf-8"))
            patched = {p["name"]: p for p in manifest["delta"]["patched"]}
            listed = {f["name"] for f in manifest["files"]} | set(manifest["folders"])
            # Dropped files go; so do dropped folders, deepest first.
            for name, data in sorted(tree_of(into).items(), reverse=True):
                if name not in listed:
                    (os.rmdir if data is None else os.remove)(os.path.join(into, name))
            for info in z.infolist()[1:]:
                target = os.path.join(into, info.filename)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if info.filename in patched:
                    base = os.path.join(into, patched[info.filename]["base"])
                    self.assertEqual(hashlib.sha256(read_bytes(base)).hexdigest(),
                                     patched[info.filename]["base_sha256"])
                    patch = os.path.join(self.dir, "patch.zst")
                    with open(patch, "wb") as f:
                        f.write(z.read(info))
                    subprocess.run(["zstd", "-q", "-d", "-f", "--long=31", "--patch-from=" + base,
                                    patch, "-o", target + ".new"], check=True)
                    os.replace(target + ".new", target)
                else:
                    with open(target, "wb") as f:
                        f.write(z.read(info))
            for folder in manifest["folders"]:
                os.makedirs(os.path.join(into, folder), exist_ok=True)
        return manifest

    def test_carries_what_changed_and_rebuilds_the_next_release(self):
        for what, changes, dropped, whole, patched in self.CASES:
            with self.subTest(what):
                self.next_release(changes, dropped)
                r = run(self.tree, self.out, "--delta-from", self.old, "--delta-out", self.delta)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(printed(r, "delta sha256"),
                                 hashlib.sha256(read_bytes(self.delta)).hexdigest())
                with zipfile.ZipFile(self.delta) as z:
                    names = [i.filename for i in z.infolist()]
                    with zipfile.ZipFile(self.out) as full:
                        self.assertEqual(json.loads(z.read(MANIFEST))["files"],
                                         json.loads(full.read(MANIFEST))["files"])
                self.assertEqual(names[0], MANIFEST)
                self.assertEqual(set(names[1:]), whole | patched)
                rebuilt = os.path.join(self.dir, "rebuilt-" + what.replace(" ", "-"))
                manifest = self.rebuild(rebuilt)
                self.assertEqual(manifest["delta"]["base_version"], "1.0")
                self.assertEqual(set(manifest["delta"]["whole"]), whole)
                self.assertEqual({p["name"] for p in manifest["delta"]["patched"]}, patched)
                self.assertEqual(tree_of(rebuilt), tree_of(self.tree))

    def test_a_small_edit_of_a_large_file_travels_as_a_small_patch(self):
        self.next_release({"数据/地图.pak": edited(self.BIG, 100, 2000000)}, set())
        r = run(self.tree, self.out, "--delta-from", self.old, "--delta-out", self.delta)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(os.path.getsize(self.delta), 20000)
        self.assertGreater(os.path.getsize(self.out), len(self.BIG))

    def test_signs_the_delta_and_prints_both_launch_parameters(self):
        self.next_release({"new.txt": b"n"}, set())
        key = make_key(self.keys.name)
        url = "https://cdn.example/rel/Kivaro-1.1.zip?t=1"
        r = run(self.tree, self.out, "--delta-from", self.old, "--delta-out", self.delta,
                "--key", key, "--url", url, "--path", "C:\\游戏\\Kivaro")
        self.assertEqual(r.returncode, 0, r.stderr)
        pub = os.path.join(self.keys.name, "pub.pem")
        subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", pub], check=True)
        for signed in (self.out, self.delta):
            ok = subprocess.run(["openssl", "dgst", "-sha256", "-verify", pub, "-signature",
                                 signed + ".sig", signed], capture_output=True)
            self.assertEqual(ok.returncode, 0, signed)
        full = json.loads(base64.b64decode(printed(r, "parameter")).decode("gbk"))
        self.assertNotIn("delta", full)
        with_delta = json.loads(base64.b64decode(printed(r, "delta parameter")).decode("gbk"))
        self.assertEqual(with_delta, dict(full, delta={
            "url": "https://cdn.example/rel/Kivaro-1.0-1.1.zip",
            "sha256": printed(r, "delta sha256")}))

    def test_refuses_a_base_it_cannot_build_on(self):
        self.next_release({}, set())
        foreign = os.path.join(self.dir, "foreign.zip")
        with zipfile.ZipFile(foreign, "w") as z:
            z.writestr("Kivaro.exe", b"MZ")
        for base, version, mentions in ((foreign, "1.1", "no release manifest"),
                                        (self.old, "1.0", "not older"),
                                        (self.old, "0.9", "not older")):
            with self.subTest(mentions + " " + version):
                r = run(self.tree, self.out, "--version", version, "--delta-from", base,
                        "--delta-out", self.delta)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(mentions, r.stderr)
                self.assertFalse(os.path.exists(self.delta))
                self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
