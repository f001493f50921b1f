"""The file and tree pairs the benchmark applies patches to.

Every pair lives in WORK/inputs/NAME as OLD.BIN and NEW.BIN (single files)
or as the directories OLD and NEW (a tree). The names are DOS 8.3 names,
so that the patches are the maker's default ones that the DOS program can
apply too; tree members are renamed to 8.3 names in both trees alike.

Generated pairs are made from a seed, so every run and every machine gets
the same bytes. Real pairs come from two versions of a Debian package that
the mirror still carries, fetched with `apt-get download`.
"""

import os
import shutil
import subprocess

import numpy as np

MIB = 1 << 20


class Pair:
    """One old/new pair: a single file or a tree."""

    def __init__(self, name, kind, description, directory):
        self.name = name
        self.kind = kind  # "file" or "tree"
        self.description = description
        self.directory = directory

    @property
    def old(self):
        return os.path.join(self.directory, "OLD" if self.kind == "tree" else "OLD.BIN")

    @property
    def new(self):
        return os.path.join(self.directory, "NEW" if self.kind == "tree" else "NEW.BIN")

    def ready(self):
        return os.path.exists(self.old) and os.path.exists(self.new)

    def size(self):
        """Size of the new version: the file, or every file of the tree."""
        if self.kind == "file":
            return os.path.getsize(self.new)
        return sum(os.path.getsize(os.path.join(self.new, p)) for p in tree_files(self.new))


def tree_files(root):
    """Relative paths of the regular files under root, sorted."""
    found = []
    for directory, _, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(os.path.relpath(path, root))
    return sorted(found)


# ---------------------------------------------------------------------------
# Generated pairs

def _base_content(rng, size):
    """Bytes that look like a program file: runs of machine-code-like tokens,
    text, random (compressed) data and zero padding."""
    vocabulary = rng.integers(0, 256, (512, 4), dtype=np.uint8)
    letters = np.frombuffer(b"abcdefghijklmnopqrstuvwxyz", dtype=np.uint8)
    words = [bytes(letters[rng.integers(0, 26, rng.integers(2, 10))]) for _ in range(2000)]
    parts, total = [], 0
    while total < size:
        length = int(rng.integers(4 << 10, 64 << 10))
        kind = rng.random()
        if kind < 0.45:
            skewed = (rng.random(length // 4 + 1) ** 3 * len(vocabulary)).astype(np.int64)
            part = vocabulary[skewed].reshape(-1)[:length].tobytes()
        elif kind < 0.65:
            chosen = rng.integers(0, len(words), length // 5 + 1)
            part = b" ".join(words[i] for i in chosen)[:length]
        elif kind < 0.90:
            part = rng.integers(0, 256, length, dtype=np.uint8).tobytes()
        else:
            part = bytes(length)
        parts.append(part)
        total += len(part)
    return np.frombuffer(b"".join(parts)[:size], dtype=np.uint8)


def _derived_content(rng, old):
    """A newer version of old: scattered small edits (changed constants and
    addresses), insertions, deletions and blocks moved elsewhere."""
    size = len(old)
    edited = old.copy()
    # Scattered edits: one in about 2 KiB, a low byte bumped and sometimes
    # the next one too, as relocated addresses look.
    count = max(8, size // 2048)
    positions = rng.integers(0, size - 2, count)
    edited[positions] += rng.integers(1, 255, count, dtype=np.uint8)
    carry = positions[rng.random(count) < 0.3]
    edited[carry + 1] += np.uint8(1)

    cuts = np.unique(rng.integers(1, size, max(8, size // (64 << 10))))
    bounds = [0, *cuts.tolist(), size]
    pieces = [[bounds[i], bounds[i + 1]] for i in range(len(bounds) - 1)]
    # Deletions: a stretch at the start of some pieces goes.
    for piece in rng.choice(len(pieces), max(2, len(pieces) // 4), replace=False):
        start, end = pieces[piece]
        pieces[piece][0] = min(end, start + int(rng.integers(16, 4096)))
    chunks = [edited[start:end].tobytes() for start, end in pieces]
    # Moved blocks: some pieces leave their place and go somewhere else.
    for _ in range(max(2, size // (2 * MIB))):
        block = chunks.pop(int(rng.integers(0, len(chunks))))
        chunks.insert(int(rng.integers(0, len(chunks) + 1)), block)
    # Insertions: new bytes between pieces.
    for _ in range(max(4, len(chunks) // 8)):
        length = int(rng.integers(16, 4096))
        chunks.insert(int(rng.integers(0, len(chunks) + 1)),
                      rng.integers(0, 256, length, dtype=np.uint8).tobytes())
    return b"".join(chunks)


def generated_pair(work, size):
    name = "gen-%dm" % (size // MIB)
    pair = Pair(name, "file", "generated, %d MiB: scattered edits, insertions, "
                "deletions, moved blocks" % (size // MIB),
                os.path.join(work, "inputs", name))
    if not pair.ready():
        os.makedirs(pair.directory, exist_ok=True)
        rng = np.random.default_rng(size)
        old = _base_content(rng, size)
        new = _derived_content(rng, old)
        old.tofile(pair.old)
        with open(pair.new, "wb") as f:
            f.write(new)
    return pair


def _edited_member(rng, old):
    """A newer version of a tree member, as a rebuild changes it: large
    members as the generated pairs change, small ones with a few edited
    bytes, one deleted and one inserted stretch of up to a 16th of the file."""
    size = len(old)
    if size >= 64 << 10:
        return _derived_content(rng, old)
    edited = old.copy()
    count = 2 + size // 2048
    edited[rng.integers(0, size, count)] += rng.integers(1, 255, count, dtype=np.uint8)
    stretch = max(1, size // 16)
    cut = int(rng.integers(0, size))
    deleted = int(rng.integers(1, stretch + 1))
    insert_at = int(rng.integers(0, size))
    inserted = rng.integers(0, 256, int(rng.integers(1, stretch + 1)), dtype=np.uint8)
    kept = np.concatenate([edited[:cut], edited[cut + deleted:]])
    insert_at = min(insert_at, len(kept))
    return np.concatenate([kept[:insert_at], inserted, kept[insert_at:]]).tobytes()


TREE_EXTENSIONS = ["EXE", "DLL", "DAT", "TXT", "BIN", "CFG", "HLP", ""]


def generated_tree_pair(work, files):
    """A tree of the given number of files of about 10 KB each (sizes spread
    from 64 bytes to 8 MiB), in folders of about 100 files grouped ten to a
    top folder, with 8.3 names. One file in ten changes (spread over all
    folders) and one in 500 is new."""
    name = "tree-%d" % files
    changed_count, added_count = files // 10, files // 500
    pair = Pair(name, "tree", "tree: generated, %d files of 10 KB on average; %d change, %d new" % (
        files, changed_count, added_count), os.path.join(work, "inputs", name))
    if pair.ready():
        return pair
    rng = np.random.default_rng(1000003 + files)
    folders = ["A%02d/D%03d" % (i // 10, i) for i in range(max(1, files // 100))]
    sizes = np.clip(rng.lognormal(np.log(10000) - 1.125, 1.5, files + added_count), 64, 8 * MIB)
    sizes = np.maximum(64, (sizes * (10000 * len(sizes) / sizes.sum()))).astype(np.int64)
    content = _base_content(rng, int(sizes.sum()))
    offsets = np.concatenate([[0], np.cumsum(sizes)])
    members = ["%s/F%05d.%s" % (folders[int(rng.integers(0, len(folders)))], i,
                                TREE_EXTENSIONS[i % len(TREE_EXTENSIONS)]) for i in range(len(sizes))]
    members = [m.rstrip(".") for m in members]
    changed = set(rng.choice(files, changed_count, replace=False).tolist())
    for target in (pair.old, pair.new):
        shutil.rmtree(target + ".part", ignore_errors=True)
    for i, member in enumerate(members):
        old = content[offsets[i]:offsets[i + 1]]
        for target, data in ((pair.old, old if i < files else None),
                             (pair.new, _edited_member(rng, old) if i in changed else old)):
            if data is None:
                continue
            path = os.path.join(target + ".part", member)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data if isinstance(data, bytes) else data.tobytes())
    for target in (pair.old, pair.new):
        os.rename(target + ".part", target)
    return pair


# ---------------------------------------------------------------------------
# Real pairs from Debian packages

# (pair name, package, old version, new version, file inside the package,
#  description)
DEBIAN_FILES = [
    ("qemu", "qemu-system-x86", "1:7.2+dfsg-7+deb12u15", "1:7.2+dfsg-7+deb12u18+b3",
     "usr/bin/qemu-system-x86_64", "program binary qemu-system-x86_64, 7.2 deb12u15 -> deb12u18"),
    ("libpython", "libpython3.11", "3.11.2-6+deb12u8", "3.11.2-6+deb12u9",
     "usr/lib/x86_64-linux-gnu/libpython3.11.so.1.0", "library libpython3.11.so, deb12u8 -> deb12u9"),
    ("libcrypto", "libssl3", "3.0.17-1~deb12u2", "3.0.22-1~deb12u2",
     "usr/lib/x86_64-linux-gnu/libcrypto.so.3", "library libcrypto.so.3, 3.0.17 -> 3.0.22"),
    ("libjvm", "openjdk-17-jre-headless", "17.0.19+10-1~deb12u2", "17.0.21.1+2-1~deb12u1",
     "usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so",
     "library libjvm.so of OpenJDK 17, 17.0.19 -> 17.0.21.1"),
    # A rebuild where 61 bytes differ in 92 MB.
    ("webkit", "libwebkit2gtk-4.1-0", "2.50.6-1~deb12u1", "2.50.6-1~deb12u2",
     "usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0.19.9",
     "library libwebkit2gtk-4.1.so, 2.50.6 deb12u1 -> deb12u2 (61 bytes differ)"),
    # Two major versions: most bytes differ.
    ("chromium", "chromium", "150.0.7871.100-1~deb12u1", "156.0.8078.149-1~deb12u1",
     "usr/lib/chromium/chromium", "program binary of a web browser, 150 -> 156"),
]

# (pair name, package, old version, new version, folders inside the package,
#  folders left out, description)
DEBIAN_TREES = [
    ("postgres", "postgresql-15", "15.18-0+deb12u1", "15.20-0+deb12u1",
     ["usr/lib/postgresql/15/bin", "usr/lib/postgresql/15/lib", "usr/share/postgresql/15"],
     ["usr/lib/postgresql/15/lib/bitcode"],
     "tree: PostgreSQL 15 programs, modules and data files, 15.18 -> 15.20"),
    ("pytree", "libpython3.11-testsuite", "3.11.2-6+deb12u8", "3.11.2-6+deb12u9",
     ["usr/lib/python3.11/test"], [],
     "tree: Python 3.11 test suite (modules and their data files), deb12u8 -> deb12u9"),
]


def _unpacked_package(work, package, version):
    """The package's files, fetched and unpacked once into WORK/debs."""
    debs = os.path.join(work, "debs")
    target = os.path.join(debs, "%s_%s" % (package, version.replace(":", "%3a")))
    if os.path.isdir(target):
        return target
    os.makedirs(debs, exist_ok=True)
    before = set(os.listdir(debs))
    subprocess.run(["apt-get", "download", "%s=%s" % (package, version)], cwd=debs,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fetched = [f for f in set(os.listdir(debs)) - before if f.endswith(".deb")]
    if len(fetched) != 1:
        raise RuntimeError("apt-get download %s=%s gave %s" % (package, version, fetched))
    deb = os.path.join(debs, fetched[0])
    subprocess.run(["dpkg-deb", "-x", deb, target + ".part"], check=True)
    os.rename(target + ".part", target)
    os.remove(deb)
    return target


def debian_file_pair(work, entry):
    name, package, old_version, new_version, member, description = entry
    pair = Pair(name, "file", description, os.path.join(work, "inputs", name))
    if not pair.ready():
        os.makedirs(pair.directory, exist_ok=True)
        for version, path in ((old_version, pair.old), (new_version, pair.new)):
            shutil.copyfile(os.path.join(_unpacked_package(work, package, version), member),
                            path + ".part")
            os.rename(path + ".part", path)
    return pair


def _dos_names(relative_paths):
    """Maps each relative path to an 8.3 path: its folder becomes Dnn and the
    file Fnnnn (numbered in sorted order, so more digits past 99 folders or
    9,999 files, and valid 8.3 names up to ten million of each) with the
    first three letters of its extension when those are ASCII letters or
    digits, so that the same path gets the same name in the old and the new
    tree."""
    folders = sorted({os.path.dirname(p) for p in relative_paths})
    folder_names = {f: "D%02d" % i for i, f in enumerate(folders)}
    names = {}
    for i, path in enumerate(sorted(relative_paths)):
        extension = os.path.splitext(path)[1][1:4].upper()
        base = "F%04d" % i + ("." + extension if extension.isascii() and extension.isalnum() else "")
        names[path] = os.path.join(folder_names[os.path.dirname(path)], base)
    return names


def debian_tree_pair(work, entry):
    name, package, old_version, new_version, folders, left_out, description = entry
    pair = Pair(name, "tree", description, os.path.join(work, "inputs", name))
    if pair.ready():
        return pair
    roots = [_unpacked_package(work, package, v) for v in (old_version, new_version)]
    members = [{os.path.join(f, p) for f in folders for p in tree_files(os.path.join(root, f))
                if not os.path.join(f, p).startswith(tuple(o + "/" for o in left_out))}
               for root in roots]
    names = _dos_names(members[0] | members[1])
    os.makedirs(pair.directory, exist_ok=True)
    for root, found, target in zip(roots, members, (pair.old, pair.new)):
        shutil.rmtree(target + ".part", ignore_errors=True)
        for path in found:
            destination = os.path.join(target + ".part", names[path])
            os.makedirs(os.path.dirname(destination), exist_ok=True)
            shutil.copy2(os.path.join(root, path), destination)
        os.rename(target + ".part", target)
    return pair


# The large cases: a run with --only large runs just these.
LARGE = ["gen-1024m", "chromium", "tree-2000", "tree-20000"]


def all_pairs(work, smoke, only=()):
    """The pairs of a run, smallest first, made (or found) when first asked
    for: all of them, or those named in only ("large" names the large
    cases). The smoke run has only the 1 MiB pair."""
    if smoke:
        return [generated_pair(work, 1 * MIB)]
    makers = {"gen-%dm" % s: (lambda s=s: generated_pair(work, s * MIB)) for s in (1, 64, 512, 1024)}
    makers.update({e[0]: (lambda e=e: debian_file_pair(work, e)) for e in DEBIAN_FILES})
    makers.update({e[0]: (lambda e=e: debian_tree_pair(work, e)) for e in DEBIAN_TREES})
    makers.update({"tree-%d" % n: (lambda n=n: generated_tree_pair(work, n)) for n in (2000, 20000)})
    wanted = [n for n in only if n != "large"] + (LARGE if "large" in only else [])
    unknown = sorted(set(wanted) - set(makers))
    if unknown:
        raise ValueError("no pair named %s (pairs: %s, large)" % (", ".join(unknown), ", ".join(makers)))
    pairs = [makers[name]() for name in makers if not wanted or name in wanted]
    return sorted(pairs, key=lambda p: (p.kind == "tree", p.size()))
