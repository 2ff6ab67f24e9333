"""The benchmarks' packages, deterministic so that a kept one is the same as a new one: the
reference package and, for each size given, a growth package of that many entries; with
--versions, two versions 1.1 of the reference tree (version 1.0), one with a tenth of
its files changed ("v11-tenth") and one with every file changed ("v11-all"), for the whole
update over the installed version; these carry the release manifest as scripts/make-package
writes it, so that the updater judges the unchanged files by their SHA-256.

    python3 bench/make_packages.py <folder> [--versions] [entries...]
"""
import hashlib, json, os, random, sys, zipfile

out = sys.argv[1]
versions = "--versions" in sys.argv[2:]
growth = [int(n) for n in sys.argv[2:] if n != "--versions"]
VERSION = "4"
DATE = (2021, 6, 15, 12, 30, 0)

rnd = random.Random(1)
words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 10)))
         for _ in range(3000)]
corpus = []
size = 0
while size < 8 << 20:
    line = " ".join(rnd.choice(words) for _ in range(rnd.randint(4, 16))) + "\n"
    corpus.append(line)
    size += len(line)
corpus = "".join(corpus).encode()
corpus += corpus
records = bytearray()
for i in range(1 << 16):  # 16-byte records: a counter, a tag, eight random bytes
    records += i.to_bytes(4, "little") + b"KVRO" + rnd.randbytes(8)
records = bytes(records) * 2

def piece(source, n):
    at = rnd.randrange(0, len(source) // 2)
    return source[at:at + n]

def release_manifest(release, dirs, files):
    manifest = {"format": 1, "product": "Kivaro", "version": release, "folders": list(dirs),
                "files": [{"name": f, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
                          for f, data in files]}
    return (json.dumps(manifest, ensure_ascii=False, indent=1, sort_keys=True) + "\n").encode()

def write_package(name, dirs, files, release=None):
    path = os.path.join(out, name + ".zip")
    stamp = os.path.join(out, name + ".version")
    if os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == VERSION:
        return
    total = 0
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        if release:
            info = zipfile.ZipInfo(".kvupdate-manifest.json", DATE)
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, release_manifest(release, dirs, files))
        for d in dirs:
            info = zipfile.ZipInfo(d + "/", DATE)
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, b"")
        for f, data in files:
            info = zipfile.ZipInfo(f, DATE)
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
            total += len(data)
    os.replace(path + ".part", path)
    open(os.path.join(out, name + ".manifest"), "w").write("files=%d bytes=%d\n" % (len(files), total))
    open(stamp, "w").write(VERSION)
    print("made %s: %d files, %d directories, %.1f MB unpacked, %.1f MB packed"
          % (name, len(files), len(dirs), total / 2**20, os.path.getsize(path) / 2**20))

def reference():
    # 10 + 50 + 290 = 350 directories, three levels.
    dirs = []
    for a in range(10):
        dirs.append("pkg%02d" % a)
        for b in range(5):
            dirs.append("pkg%02d/sub%d" % (a, b))
    level2 = [d for d in dirs if "/" in d]
    for i in range(290):
        dirs.append("%s/leaf%03d" % (level2[i % len(level2)], i))
    count, target = 5000, 200 << 20
    sizes = [rnd.lognormvariate(0, 1.6) for _ in range(count)]
    scale = target / sum(sizes)
    sizes = [max(64, min(8 << 20, int(s * scale))) for s in sizes]
    places = [rnd.choice(dirs + [""]) for _ in range(count)]
    order = list(range(count))
    rnd.shuffle(order)
    files, sofar = [None] * count, 0
    for i in order:  # by bytes: the first half text, then a quarter random, then records
        n = sizes[i]
        kind = "text" if sofar < target / 2 else ("random" if sofar < target * 3 / 4 else "records")
        sofar += n
        data = piece(corpus, n) if kind == "text" else rnd.randbytes(n) if kind == "random" else piece(records, n)
        name = "%s%s%04d.%s" % (places[i], "/" if places[i] else "", i, {"text": "txt", "random": "bin", "records": "dat"}[kind])
        files[i] = (name, data)
    files.sort(key=lambda f: f[0])
    write_package("reference", sorted(dirs), files)
    return sorted(dirs), files

def changed(files, every, seed):
    """Every `every`-th file with new bytes of its own kind, its size within a tenth of the old."""
    r = random.Random(seed)
    out = []
    for i, (name, data) in enumerate(files):
        if i % every == 0:
            n = max(64, int(len(data) * r.uniform(0.9, 1.1)))
            kind = name.rsplit(".", 1)[1]
            source = corpus if kind == "txt" else records
            data = r.randbytes(n) if kind == "bin" else source[(at := r.randrange(0, len(source) // 2)):at + n]
        out.append((name, data))
    return out

def version_packages(dirs, files):
    write_package("v11-tenth", dirs, changed(files, 10, 2), "1.1")
    write_package("v11-all", dirs, changed(files, 1, 3), "1.1")

def growth_package(count):
    per_dir = 100
    ndirs = max(1, count // per_dir)
    top = max(1, int(ndirs ** 0.5))
    dirs, leaves = [], []
    for i in range(ndirs):
        parent = "g%03d" % (i % top)
        if parent not in dirs:
            dirs.append(parent)
        leaves.append("%s/d%05d" % (parent, i))
    dirs += leaves
    files = [("%s/f%06d.txt" % (leaves[i // per_dir], i), piece(corpus, rnd.randint(200, 2000)))
             for i in range(count)]
    write_package("growth-%d" % count, sorted(dirs), sorted(files))

dirs, files = reference()
if versions:
    version_packages(dirs, files)
for n in growth:
    growth_package(n)
