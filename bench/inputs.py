"""The file and tree pairs the benchmark applies patches to.

Every pair lives in WORK/inputs/NAME as OLD.BIN and NEW.BIN (single files)
or as the directories OLD and NEW (a tree). The names are DOS 8.3 names
because the applier only accepts those; tree members are renamed to 8.3
names in both trees alike.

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
]

# (pair name, package, old version, new version, folders inside the package,
#  folders left out, description)
DEBIAN_TREES = [
    ("postgres", "postgresql-15", "15.18-0+deb12u1", "15.20-0+deb12u1",
     ["usr/lib/postgresql/15/bin", "usr/lib/postgresql/15/lib", "usr/share/postgresql/15"],
     ["usr/lib/postgresql/15/lib/bitcode"],
     "tree: PostgreSQL 15 programs, modules and data files, 15.18 -> 15.20"),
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
    file Fnnnn with the first three letters of its extension, so that the same
    path gets the same name in the old and the new tree."""
    folders = sorted({os.path.dirname(p) for p in relative_paths})
    folder_names = {f: "D%02d" % i for i, f in enumerate(folders)}
    names = {}
    for i, path in enumerate(sorted(relative_paths)):
        extension = os.path.splitext(path)[1][1:4].upper()
        base = "F%04d" % i + ("." + extension if extension.isalnum() else "")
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


def all_pairs(work, smoke):
    """The pairs of a run, smallest first. The smoke run has only the 1 MiB pair."""
    if smoke:
        return [generated_pair(work, 1 * MIB)]
    pairs = [generated_pair(work, s * MIB) for s in (1, 64, 512, 1024)]
    pairs += [debian_file_pair(work, e) for e in DEBIAN_FILES]
    pairs += [debian_tree_pair(work, e) for e in DEBIAN_TREES]
    return sorted(pairs, key=lambda p: (p.kind == "tree", p.size()))
