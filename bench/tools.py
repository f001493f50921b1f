"""The appliers compared, how each makes its patch and how each applies it.

Single-file pairs: each peer makes one patch from OLD.BIN to NEW.BIN and
writes the new version as a separate output file. Tree pairs: each peer makes
one patch per changed file and keeps new files whole; applying runs one
command per file from a shell script and writes the changed and new files
into an empty output tree, as Trelvan does with a destination path of its
own. `cp` of the new file (or of the changed and new files of a tree, in one
`cp` process) is the floor that no applier can beat; `cp` followed by a sync
of the files written and of their folders is the floor of an installation
that survives a crash, and each peer is measured made durable the same way.
"""

import hashlib
import os
import shlex
import shutil
import subprocess

import inputs
import measure

MIB = 1 << 20


def xdelta_window(size):
    """Source window that covers the whole old file (xdelta3 -B)."""
    window = 64 * MIB
    while window < size:
        window *= 2
    return window


def needs_long_window(old, new):
    """zstd needs --long=31 where the window passes the decoder's default limit."""
    return os.path.getsize(old) + os.path.getsize(new) > 64 * MIB


class Peer:
    """A patch tool of the command line. make(old, new, patch, big) and
    apply(old, patch, out, big) give the command words; big is true for pairs
    whose window passes 64 MiB. settings names the way the patches are made
    (a patch made otherwise is made again)."""

    def __init__(self, name, package, settings, make, apply, largest=None):
        self.name = name
        self.package = package
        self.settings = settings
        self.make = make
        self.apply = apply
        self.largest = largest  # the largest pair (new size) it is run on

    def runs_on(self, pair):
        return self.largest is None or pair.size() <= self.largest


def _long(big):
    return ["--long=31"] if big else []


PEERS = [
    # bsdiff needs about 17 times the old file in memory: the 1 GiB pair
    # would not fit.
    Peer("bspatch", "bsdiff", "bsdiff",
         lambda o, n, p, big: ["bsdiff", o, n, p],
         lambda o, p, out, big: ["bspatch", o, out, p], largest=512 * MIB),
    # -D: gzip files are patched as they are, not unpacked and packed again.
    # Past the default window the decoder gets the encoder's source window:
    # with the default one, copies from far apart in the old file read it
    # again and again (hundreds of GB for a 280 MB binary between major
    # versions).
    Peer("xdelta3", "xdelta3", "-e -9 -D -B window",
         lambda o, n, p, big: ["xdelta3", "-e", "-9", "-D", "-f", "-B",
                               str(xdelta_window(os.path.getsize(o))), "-s", o, n, p],
         lambda o, p, out, big: ["xdelta3", "-d", "-D", "-f",
                                 *(["-B", str(xdelta_window(os.path.getsize(o)))] if big else []),
                                 "-s", o, p, out]),
    Peer("zstd", "zstd", "-19 --patch-from",
         lambda o, n, p, big: ["zstd", "-q", "-f", "-19", *_long(big), "--patch-from=" + o, n, "-o", p],
         lambda o, p, out, big: ["zstd", "-q", "-d", "-f", *_long(big), "--patch-from=" + o, p, "-o", out]),
]


def peers_for(pair):
    """The peers run on the pair."""
    return [p for p in PEERS if p.runs_on(pair)]


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def tree_changes(pair):
    """(changed members, new members) of a tree pair, as relative paths."""
    old = set(inputs.tree_files(pair.old))
    changed, added = [], []
    for member in inputs.tree_files(pair.new):
        if member not in old:
            added.append(member)
        elif file_digest(os.path.join(pair.old, member)) != file_digest(os.path.join(pair.new, member)):
            changed.append(member)
    return changed, added


class MakeCost:
    """What making a patch cost: wall and CPU seconds, and the peak resident
    set in KiB (of a tree's patches: the sums of the times, the largest
    peak)."""

    def __init__(self):
        self.seconds = 0.0
        self.cpu = 0.0
        self.peak_kib = 0

    def add(self, sample):
        self.seconds += sample.wall
        self.cpu += sample.cpu
        self.peak_kib = max(self.peak_kib, sample.peak_kib)
        return self


def timed(argv):
    """Runs a patch maker; its MakeCost."""
    return MakeCost().add(measure.run_plain(argv))


def make_peer_patch(peer, pair, patch):
    """Makes the peer's patch for the pair at patch (a file, or for a tree a
    folder with the per-file patches, the new files and apply.sh). Returns the
    MakeCost of the making commands."""
    if pair.kind == "file":
        big = needs_long_window(pair.old, pair.new)
        cost = timed(peer.make(pair.old, pair.new, patch + ".part", big))
        os.replace(patch + ".part", patch)
        return cost
    # Member names are 8.3 names of letters, digits, dots and slashes: the
    # script needs no quoting beyond that of its arguments.
    changed, added = tree_changes(pair)
    work = patch + ".part"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cost = MakeCost()
    script = ["#!/bin/sh", "# Applies the tree patch: apply.sh OLD OUT", "set -e", 'p=$(dirname "$0")']
    folders = sorted({os.path.dirname(m) for m in changed + added})
    script.append("mkdir -p " + " ".join('"$2"/' + f for f in folders))
    for i, member in enumerate(changed):
        part = "%04d.pat" % i
        old, new = os.path.join(pair.old, member), os.path.join(pair.new, member)
        big = needs_long_window(old, new)
        cost.add(measure.run_plain(peer.make(old, new, os.path.join(work, part), big)))
        script.append(" ".join(peer.apply('"$1"/' + member, '"$p"/' + part, '"$2"/' + member, big)))
    for i, member in enumerate(added):
        part = "%04d.new" % i
        shutil.copyfile(os.path.join(pair.new, member), os.path.join(work, part))
        script.append('cp "$p"/%s "$2"/%s' % (part, member))
    with open(os.path.join(work, "apply.sh"), "w") as f:
        f.write("\n".join(script) + "\n")
    shutil.rmtree(patch, ignore_errors=True)
    os.replace(work, patch)
    return cost


def patch_size(patch):
    """Bytes of a patch: the file, or the per-file patches and new files."""
    if os.path.isfile(patch):
        return os.path.getsize(patch)
    return sum(os.path.getsize(os.path.join(patch, f)) for f in os.listdir(patch) if f != "apply.sh")


def xz_size(patch):
    """Bytes of the patch after xz -9 (a tree patch as one tar of its parts)."""
    if os.path.isfile(patch):
        command = "xz -9 -T1 -c %s | wc -c" % shlex.quote(patch)
    else:
        parts = sorted(f for f in os.listdir(patch) if f != "apply.sh")
        command = "tar -C %s -cf - %s | xz -9 -T1 -c | wc -c" % (
            shlex.quote(patch), " ".join(shlex.quote(p) for p in parts))
    return int(subprocess.run(["sh", "-c", command], check=True, capture_output=True).stdout)


def peer_apply(peer, pair, patch, run_directory, sync_list=None):
    """Applies the peer's patch into run_directory/OUT; returns the Sample.
    With sync_list, the paths in that file are synced afterwards."""
    out = os.path.join(run_directory, "OUT")
    if pair.kind == "file":
        argv = peer.apply(pair.old, patch, out, needs_long_window(pair.old, pair.new))
    else:
        argv = ["sh", os.path.join(patch, "apply.sh"), pair.old, out]
    return measure.run_plain(then_sync(argv, sync_list) if sync_list else argv)


def copy_apply(pair, run_directory, changed_and_added, sync_list=None):
    """The floor: copies the new file, or the changed and new members. With
    sync_list, the paths in that file are synced afterwards."""
    out = os.path.join(run_directory, "OUT")
    if pair.kind == "file":
        argv = ["cp", pair.new, out]
    else:
        os.makedirs(out)
        argv = ["cp", "--parents", "-t", os.path.abspath(out), *changed_and_added]
    return measure.run_plain(then_sync(argv, sync_list) if sync_list else argv,
                             cwd=pair.new if pair.kind == "tree" else None)


def write_sync_list(run_directory, pair, changed_and_added):
    """Writes the paths a durable installation into run_directory/OUT syncs,
    in that order: the files written, then every folder that holds them or
    was made for them (OUT and run_directory included). Returns the list's
    path."""
    out = os.path.join(os.path.abspath(run_directory), "OUT")
    files = [out] if pair.kind == "file" else [os.path.join(out, m) for m in changed_and_added]
    folders = set()
    for path in files:
        folder = os.path.dirname(path)
        while folder.startswith(out) and folder not in folders:
            folders.add(folder)
            folder = os.path.dirname(folder)
    folders.add(os.path.abspath(run_directory))
    sync_list = os.path.join(run_directory, "SYNC.LST")
    with open(sync_list, "w") as f:
        f.write("".join(p + "\n" for p in files + sorted(folders, key=lambda d: (-d.count("/"), d))))
    return sync_list


def then_sync(argv, sync_list):
    """argv, then coreutils' sync of every path in sync_list (an fsync of
    each, folders included) when argv succeeded."""
    return ["sh", "-c", 'l=$1; shift; "$@" && exec xargs -a "$l" sync', "sh", sync_list, *argv]


BUSY_TEMP_FILES = 30000


def busy_temp_directory(work):
    """A temp directory holding 30,000 files, as a busy /tmp does; made once."""
    directory = os.path.join(work, "busy-tmp")
    if len(os.listdir(directory) if os.path.isdir(directory) else []) != BUSY_TEMP_FILES:
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        for i in range(BUSY_TEMP_FILES):
            open(os.path.join(directory, "f%05d.tmp" % i), "w").close()
    return directory


# ---------------------------------------------------------------------------
# Trelvan

def make_trelvan_patch(maker, pair, patch, options=()):
    argv = [maker, *options, "-o", patch + ".part", pair.old, pair.new]
    if pair.kind == "tree":
        argv.insert(1, "--tree")
    cost = timed(argv)
    os.replace(patch + ".part", patch)
    return cost


def prepare_trelvan_directory(run_directory, pair, patch):
    """The applier accepts 8.3 names only: it runs in run_directory with
    P.PAT and OLD.BIN (or the tree OLD) linked there, writing NEW.BIN (NEW)."""
    for name, target in (("P.PAT", patch), ("OLD" if pair.kind == "tree" else "OLD.BIN", pair.old)):
        link = os.path.join(run_directory, name)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.abspath(target), link)


def trelvan_environment(temp_directory=None):
    """The applier's temporary files go to its working directory, or to
    temp_directory (given as TMP)."""
    env = {k: v for k, v in os.environ.items() if k not in ("TMP", "TEMP")}
    env.setdefault("TERM", "xterm")
    if temp_directory:
        env["TMP"] = temp_directory
    return env


def trelvan_apply(trelvan, pair, run_directory, test_only, profiler=(), temp_directory=None):
    """Runs the applier as a user does; profiler: command words put in front."""
    old, new = ("OLD", "NEW") if pair.kind == "tree" else ("OLD.BIN", "NEW.BIN")
    argv = [*profiler, os.path.abspath(trelvan), *(["-t"] if test_only else []), "P.PAT", old, new]
    return measure.run_on_terminal(argv, run_directory, trelvan_environment(temp_directory))
