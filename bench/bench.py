#!/usr/bin/python3
"""Applies the same patches with Trelvan, bspatch, xdelta3 and zstd, and cp.

Run it through bench/run.sh, which installs the peers and builds Trelvan.
Makes every pair (cached in the work folder), makes each tool's patch from
it (cached too, remade when the tool changes), then applies the patches in
rounds, each round running every tool once in a rotating order, and writes
results.md, results.json and plot.png into the output folder.
"""

import argparse
import hashlib
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time

import inputs
import measure
import report
import tools

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke", action="store_true",
                        help="one round on the 1 MiB pair, results into WORK/smoke (a check that the suite runs)")
    parser.add_argument("--runs", type=int, default=0,
                        help="measured rounds per pair (default 9; 5 over 32 MiB, 3 over 256 MiB)")
    parser.add_argument("--only", nargs="*", default=[],
                        help="pair names to run (default: all; large: the 1 GiB pair and the generated "
                        "trees); the other pairs' figures in OUT/results.json are kept")
    parser.add_argument("--profile", action="store_true",
                        help="instead of timing: where Trelvan's whole run spends its time "
                        "(perf, strace), into OUT/profile-PAIR.txt")
    parser.add_argument("--build", default=os.path.join(REPOSITORY, "build"),
                        help="build folder with trelvan and trelvan-make")
    parser.add_argument("--maker", default=None,
                        help="trelvan-make that makes Trelvan's patches (default: the one in the build folder)")
    parser.add_argument("--work", default=os.path.join(REPOSITORY, "build", "bench"),
                        help="folder for inputs, patches and outputs")
    parser.add_argument("--out", default=None, help="folder for the results (default bench/results)")
    return parser.parse_args()


def file_key(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def command_output(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


def machine_description():
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        memory_kib = int(f.readline().split()[1])
    debian = open("/etc/debian_version").read().strip() if os.path.exists("/etc/debian_version") else "?"
    package = lambda name: command_output(["dpkg-query", "-W", "-f=${Version}", name]) or "?"
    return {
        "nproc": os.cpu_count(),
        "cpu": cpu,
        "memory_gib": round(memory_kib / (1 << 20), 1),
        "kernel": platform.release(),
        "debian": debian,
        "tools": {"bsdiff": package("bsdiff"), "xdelta3": package("xdelta3"),
                  "zstd": package("zstd"), "coreutils": package("coreutils")},
        "commit": command_output(["git", "-C", REPOSITORY, "rev-parse", "--short", "HEAD"]),
        "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
        "load": open("/proc/loadavg").read().split()[:3],
    }


def trelvan_binaries(build, maker=None):
    """(trelvan, trelvan-make) when both are built and the applier runs, else
    None. maker: another trelvan-make than the one in build."""
    trelvan, maker = os.path.join(build, "trelvan"), maker or os.path.join(build, "trelvan-make")
    if not (os.access(trelvan, os.X_OK) and os.access(maker, os.X_OK)):
        return None
    return trelvan, maker


# ---------------------------------------------------------------------------
# Making the patches

def make_patches(pair, patch_directory, binaries):
    """Makes (or reuses) every tool's patch for the pair. Returns
    {tool: {"path", "make_seconds", "make_cpu", "make_peak_kib", "size",
    "xz_size"}}. The makers run one after the other, each with the whole
    machine (trelvan-make uses every processor), so that their times and
    peaks compare."""
    os.makedirs(patch_directory, exist_ok=True)
    made_file = os.path.join(patch_directory, "made.json")
    made = json.load(open(made_file)) if os.path.exists(made_file) else {}
    suffix = ".d" if pair.kind == "tree" else ".pat"
    jobs = {}
    if binaries:
        jobs["trelvan"] = ("trelvan-make " + file_key(binaries[1]),
                           lambda p: tools.make_trelvan_patch(binaries[1], pair, p))
        # Made for its size: the patch smallest as stored.
        jobs["trelvan --small"] = ("trelvan-make --small " + file_key(binaries[1]),
                                   lambda p: tools.make_trelvan_patch(binaries[1], pair, p, ["--small"]))
    for peer in tools.peers_for(pair):
        key = "%s %s %s" % (peer.package, command_output(["dpkg-query", "-W", "-f=${Version}", peer.package]),
                            peer.settings)
        jobs[peer.name] = (key, lambda p, peer=peer: tools.make_peer_patch(peer, pair, p))

    def make(name):
        key, maker = jobs[name]
        trelvan = name.startswith("trelvan")
        path = os.path.join(patch_directory, name.replace(" --", "-") + (".pat" if trelvan else suffix))
        entry = made.get(name)
        if entry is None or entry["key"] != key or "make_peak_kib" not in entry or not os.path.exists(path):
            print("  making %s patch" % name, flush=True)
            cost = maker(path)
            entry = {"key": key, "make_seconds": cost.seconds, "make_cpu": cost.cpu,
                     "make_peak_kib": cost.peak_kib}
            entry["size"] = tools.patch_size(path)
            entry["xz_size"] = tools.xz_size(path)
        entry["path"] = path
        return name, entry

    made = dict(make(name) for name in jobs)
    # A new file under the name, so that a copy of the folder made with
    # hard links keeps its own record.
    with open(made_file + ".new", "w") as f:
        json.dump(made, f, indent=1)
    os.replace(made_file + ".new", made_file)
    return made


# ---------------------------------------------------------------------------
# Applying them

def same_tree(out, pair, members):
    found = inputs.tree_files(out) if os.path.isdir(out) else []
    return found == sorted(members) and all(
        tools.file_digest(os.path.join(out, m)) == tools.file_digest(os.path.join(pair.new, m))
        for m in members)


def clear(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def appliers(pair, patches, binaries, run_directory, members):
    """{name: (run, output path)}: run() applies once and gives a Sample."""
    out = os.path.join(run_directory, "OUT")
    sync_list = tools.write_sync_list(run_directory, pair, members)
    found = {"cp": (lambda: tools.copy_apply(pair, run_directory, members), out),
             "durable cp": (lambda: tools.copy_apply(pair, run_directory, members, sync_list), out)}
    for peer in tools.peers_for(pair):
        patch = patches[peer.name]["path"]
        found[peer.name] = (lambda peer=peer, patch=patch: tools.peer_apply(peer, pair, patch, run_directory),
                            out)
        found[peer.name + " + sync"] = (
            lambda peer=peer, patch=patch: tools.peer_apply(peer, pair, patch, run_directory, sync_list), out)
    if binaries and "trelvan" in patches:
        tools.prepare_trelvan_directory(run_directory, pair, patches["trelvan"]["path"])
        new = os.path.join(run_directory, "NEW" if pair.kind == "tree" else "NEW.BIN")
        found["trelvan"] = (lambda: tools.trelvan_apply(binaries[0], pair, run_directory, False), new)
        found["trelvan -t"] = (lambda: tools.trelvan_apply(binaries[0], pair, run_directory, True), None)
        busy = tools.busy_temp_directory(os.path.dirname(os.path.dirname(run_directory)))
        found["trelvan busy TMP"] = (lambda: tools.trelvan_apply(binaries[0], pair, run_directory, False,
                                                                 temp_directory=busy), new)
    return found


def verify(name, pair, output, members, expected_digest):
    if output is None:
        return
    if pair.kind == "file":
        good = os.path.isfile(output) and tools.file_digest(output) == expected_digest
    else:
        good = same_tree(output, pair, members)
    if not good:
        raise measure.CommandFailed("%s gave a wrong result for %s" % (name, pair.name))


def leftovers(*directories):
    """Temporary files an applier left behind in its working directory or
    its temp directory."""
    return sorted(f for d in directories if os.path.isdir(d)
                  for f in os.listdir(d) if f.upper().startswith("KVQ"))


def apply_rounds(pair, patches, binaries, work, runs):
    """Warm-up round (checked against the new version), then `runs` measured
    rounds. Returns {tool: [Sample, ...]}."""
    run_directory = os.path.join(work, "run", pair.name)
    shutil.rmtree(run_directory, ignore_errors=True)
    os.makedirs(run_directory)
    members = []
    if pair.kind == "tree":
        changed, added = tools.tree_changes(pair)
        members = changed + added
    expected = tools.file_digest(pair.new) if pair.kind == "file" else None
    found = appliers(pair, patches, binaries, run_directory, members)
    names = list(found)
    samples = {name: [] for name in names}
    for round_number in range(runs + 1):
        order = names[round_number % len(names):] + names[:round_number % len(names)]
        for name in order:
            run, output = found[name]
            if output:
                clear(output)
            sample = run()
            if round_number == 0:
                verify(name, pair, output, members, expected)
                stray = leftovers(run_directory, os.path.join(work, "busy-tmp"))
                if stray:
                    raise measure.CommandFailed("%s left %s behind" % (name, ", ".join(stray)))
            else:
                samples[name].append(sample)
            if output:
                clear(output)
    shutil.rmtree(run_directory, ignore_errors=True)
    return samples


def old_size(pair):
    """Size of the old version: the file, or every file of the tree."""
    if pair.kind == "file":
        return os.path.getsize(pair.old)
    return sum(os.path.getsize(os.path.join(pair.old, m)) for m in inputs.tree_files(pair.old))


def joined_calls(trace):
    """The lines of an `strace -f` log with every call that another thread's
    call split (`<unfinished ...>`, then `<... NAME resumed>`) joined again
    into one line, where it finished."""
    pending = {}
    unfinished = re.compile(r"^(?:\[pid\s+)?(\d+)\]?\s+(.*) <unfinished \.\.\.>$")
    resumed = re.compile(r"^(?:\[pid\s+)?(\d+)\]?\s+<\.\.\. \w+ resumed>(.*)$")
    for line in open(trace):
        line = line.rstrip("\n")
        found = unfinished.match(line)
        if found:
            pending[found.group(1)] = found.group(1) + " " + found.group(2)
            continue
        found = resumed.match(line)
        if found and found.group(1) in pending:
            yield pending.pop(found.group(1)) + found.group(2)
            continue
        yield line


def bytes_by_file(trace):
    """Table of the bytes read and written per file (by its last name) from
    an `strace -y` log of read/write calls."""
    totals = {}
    pattern = re.compile(r"\b(p?read64|p?write64|read|write)\(\d+<([^>]*)>.*\)\s+=\s+(\d+)")
    for line in joined_calls(trace):
        found = pattern.search(line)
        if found:
            name = os.path.basename(found.group(2))
            entry = totals.setdefault(name, [0, 0, 0, 0])
            column = 0 if "read" in found.group(1) else 2
            entry[column] += int(found.group(3))
            entry[column + 1] += 1
    row = "%-14s %10.1f %8d %10.1f %8d"
    rows = ["%-14s %10s %8s %10s %8s" % ("file", "read MiB", "calls", "write MiB", "calls")]
    ranked = sorted(totals.items(), key=lambda t: -t[1][0] - t[1][2])
    for name, (read, reads, written, writes) in ranked[:BYTES_ROWS]:
        if read + written >= 1 << 16:
            rows.append(row % (name, read / (1 << 20), reads, written / (1 << 20), writes))
    if len(ranked) > BYTES_ROWS:
        rest = [sum(t[1][i] for t in ranked[BYTES_ROWS:]) for i in range(4)]
        rows.append(row % ("%d others" % (len(ranked) - BYTES_ROWS), rest[0] / (1 << 20), rest[1],
                           rest[2] / (1 << 20), rest[3]))
    temp = [sum(t[1][i] for t in ranked if t[0].upper().startswith("KVQ")) for i in range(4)]
    rows.append(row % ("all KVQ*", temp[0] / (1 << 20), temp[1], temp[2] / (1 << 20), temp[3]))
    return "\n".join(rows) + "\n"


BYTES_ROWS = 30
NAME_CALLS = "newfstatat,statx,stat,lstat,openat,access,faccessat,faccessat2,unlink,unlinkat,rename,renameat2,linkat"


def temp_name_calls(trace):
    """Calls that name a temporary file (KVQ*), by system call, with the
    number that failed, from an `strace -f` log: the probing for free names."""
    counts = {}
    pattern = re.compile(r"^(?:\[pid\s+\d+\]\s+|\d+\s+)?(\w+)\(.*\bKVQ[^\"]*\".*=\s+(-?\d+)")
    for line in joined_calls(trace):
        found = pattern.search(line)
        if found and found.group(1) in NAME_CALLS.split(","):
            entry = counts.setdefault(found.group(1), [0, 0])
            entry[0] += 1
            entry[1] += found.group(2) == "-1"
    rows = ["%-12s %10s %10s" % ("call", "calls", "failed")]
    rows += ["%-12s %10d %10d" % (name, calls, failed) for name, (calls, failed) in sorted(counts.items())]
    return "\n".join(rows) + "\n"


def profile(pair, patches, binaries, work, out):
    """Runs Trelvan's whole run under strace (system calls, bytes moved per
    file) and perf (where the time goes) and writes the reports into
    out/profile-PAIR.txt."""
    run_directory = os.path.join(work, "run", pair.name)
    shutil.rmtree(run_directory, ignore_errors=True)
    os.makedirs(run_directory)
    tools.prepare_trelvan_directory(run_directory, pair, patches["trelvan"]["path"])
    new = os.path.join(run_directory, "NEW" if pair.kind == "tree" else "NEW.BIN")
    calls, moves = os.path.join(run_directory, "calls.txt"), os.path.join(run_directory, "moves.txt")
    samples = os.path.join(run_directory, "perf.data")
    tools.trelvan_apply(binaries[0], pair, run_directory, False, ["strace", "-f", "-c", "-o", calls])
    clear(new)
    tools.trelvan_apply(binaries[0], pair, run_directory, False,
                        ["strace", "-f", "-y", "-e", "trace=read,write,pread64,pwrite64," + NAME_CALLS,
                         "-o", moves])
    clear(new)
    try:
        tools.trelvan_apply(binaries[0], pair, run_directory, False,
                            ["perf", "record", "-q", "-e", "cpu-clock", "-F", "4000", "-o", samples])
        hot = subprocess.run(["perf", "report", "-i", samples, "--stdio", "--no-children",
                              "--sort", "dso,symbol", "--percent-limit", "1"],
                             capture_output=True, text=True).stdout
        hot = "\n".join(re.sub(r"(\s+-)*\s*$", "", line) for line in hot.splitlines()
                        if line and not line.startswith("#"))
    except measure.CommandFailed as failure:
        hot = "perf record did not run on this machine:\n%s" % failure
    path = os.path.join(out, "profile-%s.txt" % pair.name)
    with open(path, "w") as f:
        f.write("Trelvan's whole run on %s (%s; old %d bytes, new %d bytes)\n\n" % (
            pair.name, pair.description, old_size(pair), pair.size()))
        f.write("== System calls (strace -f -c)\n\n" + open(calls).read())
        f.write("\n== Bytes moved per file (strace -y; KVQ* are the temporary files)\n\n")
        f.write(bytes_by_file(moves))
        f.write("\n== Calls naming a temporary file (strace -f; KVQ* names)\n\n" + temp_name_calls(moves))
        f.write("\n== Where the time goes (perf record -e cpu-clock, by symbol)\n\n" + hot + "\n")
    shutil.rmtree(run_directory, ignore_errors=True)
    print("  profile in %s" % path, flush=True)


def summary(samples):
    """Medians of the measured rounds."""
    key_waits = [s.key_wait for s in samples if s.key_wait is not None]
    return {
        "wall": statistics.median(s.wall for s in samples),
        "wall_runs": [round(s.wall, 5) for s in samples],
        "cpu": statistics.median(s.cpu for s in samples),
        "peak_kib": max(s.peak_kib for s in samples),
        "key_wait": statistics.median(key_waits) if key_waits else None,
    }


def kept_pairs(path, measured):
    """The pairs just measured, with those of the earlier results at path that
    this run left out (each stamped with the run it comes from), smallest
    first as in a full run."""
    if not os.path.exists(path):
        return measured
    earlier = json.load(open(path))
    names = {p["name"] for p in measured}
    kept = []
    for entry in earlier["pairs"]:
        if entry["name"] not in names:
            entry.setdefault("measured", {k: earlier["machine"][k] for k in ("commit", "date", "load")})
            kept.append(entry)
    return sorted(measured + kept, key=lambda p: (p["kind"] == "tree", p["new_size"]))


def default_runs(size, smoke):
    if smoke:
        return 1
    return 3 if size > 256 * tools.MIB else 5 if size > 32 * tools.MIB else 9


def main():
    arguments = parse_arguments()
    work = os.path.abspath(arguments.work)
    out = arguments.out or (os.path.join(work, "smoke") if arguments.smoke
                            else os.path.join(REPOSITORY, "bench", "results"))
    os.makedirs(out, exist_ok=True)
    measure.build_wrapper(work)
    binaries = trelvan_binaries(arguments.build, arguments.maker and os.path.abspath(arguments.maker))
    if not binaries:
        print("trelvan or trelvan-make not built in %s: measuring the peers only" % arguments.build)
    results = {"machine": machine_description(), "smoke": arguments.smoke, "pairs": []}
    for pair in inputs.all_pairs(work, arguments.smoke, arguments.only):
        print("%s: %s" % (pair.name, pair.description), flush=True)
        patches = make_patches(pair, os.path.join(work, "patches", pair.name), binaries)
        if arguments.profile:
            if binaries:
                profile(pair, patches, binaries, work, out)
            continue
        runs = arguments.runs or default_runs(pair.size(), arguments.smoke)
        print("  applying, %d rounds" % runs, flush=True)
        samples = apply_rounds(pair, patches, binaries, work, runs)
        entry = {"name": pair.name, "kind": pair.kind, "description": pair.description,
                 "old_size": old_size(pair), "new_size": pair.size(), "runs": runs, "tools": {},
                 "measured": {k: results["machine"][k] for k in ("commit", "date", "load")}}
        if arguments.maker:
            entry["maker"] = os.path.abspath(arguments.maker)
        if pair.kind == "tree":
            changed, added = tools.tree_changes(pair)
            entry["files"] = {"new tree": len(inputs.tree_files(pair.new)),
                              "changed": len(changed), "added": len(added)}
        for name, found in samples.items():
            made = patches.get(name.split()[0], {})
            entry["tools"][name] = {
                **summary(found),
                "size": made.get("size"), "xz_size": made.get("xz_size"),
                "make_seconds": made.get("make_seconds") if name in patches else None,
            }
        entry["makers"] = {name: {k: made[k] for k in ("size", "xz_size", "make_seconds", "make_cpu",
                                                       "make_peak_kib")}
                           for name, made in patches.items()}
        results["pairs"].append(entry)
        report.print_pair(entry)
    if arguments.profile:
        return
    if arguments.only and not arguments.smoke:
        results["pairs"] = kept_pairs(os.path.join(out, "results.json"), results["pairs"])
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    report.write_markdown(results, os.path.join(out, "results.md"))
    report.write_plot(results, os.path.join(out, "plot.png"))
    print("results in %s" % out)


if __name__ == "__main__":
    try:
        main()
    except measure.CommandFailed as failure:
        sys.exit("bench: %s" % failure)
