"""Writes the results: a Markdown table and a plot."""

MIB = 1 << 20

PEER_NAMES = ["bspatch", "xdelta3", "zstd"]
ORDER = ["trelvan", "trelvan -t", "trelvan busy TMP", *PEER_NAMES, *(p + " + sync" for p in PEER_NAMES),
         "cp", "durable cp"]
LABELS = {
    "trelvan": "trelvan (whole run: check + apply)",
    "trelvan -t": "trelvan -t (check only)",
    "trelvan busy TMP": "trelvan, TMP holding 30,000 files",
    "trelvan --small": "trelvan-make --small (size only)",
    "bspatch": "bspatch",
    "xdelta3": "xdelta3 -d",
    "zstd": "zstd -d --patch-from",
    "bspatch + sync": "bspatch, then sync of its result and folder",
    "xdelta3 + sync": "xdelta3 -d, then sync of its result and folder",
    "zstd + sync": "zstd -d --patch-from, then sync of its result and folder",
    "cp": "cp of the new file (floor)",
    "durable cp": "cp, then sync of the new file and its folder (durable floor)",
}
# Goals for the whole run: (peer, description, test on peer time / trelvan
# time, smallest new size the goal holds for).
GOALS = [
    ("bspatch", "bspatch ÷ Trelvan (goal ≥ 4 from 4 MiB)", lambda r: r >= 4, 4 * MIB),
    ("xdelta3", "xdelta3 -d ÷ Trelvan (goal > 1)", lambda r: r > 1, 0),
    ("zstd", "zstd -d ÷ Trelvan (goal > 1)", lambda r: r > 1, 0),
]
PEAK_GOAL_KIB = 16 * 1024
DURABLE_FLOOR_GOAL = 3
CHECK_FLOOR_GOAL = 2
GOAL_HEADER = ("| pair | new size | %s | Trelvan ÷ durable cp (goal ≤ 3) | trelvan -t ÷ cp (goal ≤ 2) | "
               "Trelvan ÷ cp | peak RSS (goal < 16 MiB) | busy TMP ÷ Trelvan |" % (
                   " | ".join(g[1] for g in GOALS)))
GOAL_RULE = "|---|---|---|---|---|---|---|---|---|---|"


def size_text(size):
    if size is None:
        return ""
    if size >= 10 * MIB:
        return "%.0f MiB" % (size / MIB)
    if size >= MIB:
        return "%.1f MiB" % (size / MIB)
    if size >= 1024:
        return "%.0f KiB" % (size / 1024)
    return "%d B" % size


def seconds_text(seconds):
    if seconds is None:
        return ""
    if seconds >= 10:
        return "%.1f s" % seconds
    if seconds >= 1:
        return "%.2f s" % seconds
    return "%.1f ms" % (seconds * 1000)


def ordered(tools):
    return [name for name in ORDER if name in tools]


def mark(good):
    return "✓" if good else "✗"


def print_pair(entry):
    for name in ordered(entry["tools"]):
        tool = entry["tools"][name]
        print("  %-16s %10s  %8.1f MiB  patch %s" % (name, seconds_text(tool["wall"]),
                                                     tool["peak_kib"] / 1024, size_text(tool["size"])),
              flush=True)


def _ratio(numerator, denominator):
    return numerator / denominator if denominator > 0 else float("inf")


def _goal_rows(pairs, figure):
    rows = []
    for entry in pairs:
        tools = entry["tools"]
        if "trelvan" not in tools:
            continue
        ours = tools["trelvan"][figure]
        cells = []
        for peer, _, test, smallest in GOALS:
            if peer not in tools:
                cells.append("not run")
                continue
            ratio = _ratio(tools[peer][figure], ours)
            cells.append("%.2f× %s" % (ratio, mark(test(ratio)) if entry["new_size"] >= smallest else "–"))
        durable = _ratio(ours, tools["durable cp"][figure])
        cells.append("%.1f× %s" % (durable, mark(durable <= DURABLE_FLOOR_GOAL)))
        check = _ratio(tools["trelvan -t"][figure], tools["cp"][figure])
        cells.append("%.1f× %s" % (check, mark(check <= CHECK_FLOOR_GOAL)))
        cells.append("%.1f×" % _ratio(ours, tools["cp"][figure]))
        peak = tools["trelvan"]["peak_kib"]
        cells.append("%.1f MiB %s" % (peak / 1024, mark(peak < PEAK_GOAL_KIB)))
        cells.append("%.2f×" % _ratio(tools["trelvan busy TMP"][figure], ours))
        rows.append("| %s | %s | %s |" % (entry["name"], size_text(entry["new_size"]), " | ".join(cells)))
    return rows


# Goals per pair, on wall time. Applying: Trelvan's whole run ÷ the durable
# copy of what it writes (single files from 4 MiB; every tree), ÷ each peer
# followed by the same sync, and the peak memory of single files. Making:
# trelvan-make ÷ xdelta3 -9, --small ÷ the default, and the patch after xz
# ÷ bsdiff's after xz. The larger generated tree's durable ratio ÷ the
# smaller's shows a cost per file that grows.
FILE_DURABLE_GOAL = 1.3
FILE_GOAL_FROM = 4 * MIB
TREE_DURABLE_GOAL = 1.5
PEER_SYNC_GOAL = 1.0
MAKE_XDELTA_GOAL = 0.5
SMALL_MAKE_GOAL = 3.0
XZ_BSDIFF_GOAL = 1.0
TREE_GROWTH = ("tree-2000", "tree-20000")
TREE_GROWTH_GOAL = 1.25
PAIR_GOAL_HEADER = (
    "| pair | new size | measured at | Trelvan | durable cp | Trelvan ÷ durable cp | %s | "
    "peak RSS (goal < 16 MiB, single files) | trelvan -t ÷ cp (goal ≤ 2) | "
    "make ÷ xdelta3 -9 (goal ≤ %.1f) | `--small` ÷ default make (goal ≤ %.0f) | "
    "patch xz ÷ bsdiff's xz (goal ≤ 1) |" % (
        " | ".join("Trelvan ÷ %s + sync (goal ≤ 1)" % p for p in PEER_NAMES), MAKE_XDELTA_GOAL, SMALL_MAKE_GOAL))
PAIR_GOAL_RULE = "|---" * (11 + len(PEER_NAMES)) + "|"


def _durable_goal(entry):
    """The goal on Trelvan ÷ durable cp for the pair, or None."""
    if entry["kind"] == "file":
        return FILE_DURABLE_GOAL if entry["new_size"] >= FILE_GOAL_FROM else None
    return TREE_DURABLE_GOAL


def _durable_ratio(entry):
    tools = entry["tools"]
    return _ratio(tools["trelvan"]["wall"], tools["durable cp"]["wall"])


def _goal_cell(ratio, goal):
    """A ratio and whether it meets an upper bound; "not run" without a ratio."""
    if ratio is None:
        return "not run"
    return "%.2f× %s" % (ratio, mark(ratio <= goal))


def _maker_ratio(makers, numerator, denominator, figure):
    if numerator not in makers or denominator not in makers:
        return None
    return _ratio(makers[numerator][figure], makers[denominator][figure])


def _pair_goal_rows(pairs):
    rows = []
    for entry in pairs:
        tools, makers = entry["tools"], entry.get("makers", {})
        if "trelvan" not in tools:
            continue
        ours = tools["trelvan"]["wall"]
        durable, goal = _durable_ratio(entry), _durable_goal(entry)
        durable_cell = _goal_cell(durable, goal) if goal else "%.2f× (no goal)" % durable
        peer_cells = [_goal_cell(_ratio(ours, tools[p + " + sync"]["wall"]) if p + " + sync" in tools else None,
                      PEER_SYNC_GOAL) for p in PEER_NAMES]
        check = _ratio(tools["trelvan -t"]["wall"], tools["cp"]["wall"])
        peak = tools["trelvan"]["peak_kib"]
        peak_cell = "%.1f MiB" % (peak / 1024) + (" " + mark(peak < PEAK_GOAL_KIB) if entry["kind"] == "file" else "")
        make_cells = [
            _goal_cell(_maker_ratio(makers, "trelvan", "xdelta3", "make_seconds"), MAKE_XDELTA_GOAL),
            _goal_cell(_maker_ratio(makers, "trelvan --small", "trelvan", "make_seconds"), SMALL_MAKE_GOAL),
            _goal_cell(_maker_ratio(makers, "trelvan", "bspatch", "xz_size"), XZ_BSDIFF_GOAL),
        ]
        rows.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            entry["name"], size_text(entry["new_size"]), entry.get("measured", {}).get("commit", ""),
            seconds_text(ours), seconds_text(tools["durable cp"]["wall"]), durable_cell,
            " | ".join(peer_cells), peak_cell, _goal_cell(check, CHECK_FLOOR_GOAL), " | ".join(make_cells)))
    return rows


def _growth_lines(pairs):
    """How the trees' cost grows from the smaller generated tree to the
    larger: the ratio of their durable ratios, and the time per file written."""
    found = {p["name"]: p for p in pairs if p["name"] in TREE_GROWTH and "trelvan" in p["tools"]}
    if len(found) < 2:
        return []
    small, large = (found[n] for n in TREE_GROWTH)
    growth = _durable_ratio(large) / _durable_ratio(small)
    per_file = lambda e, tool: e["tools"][tool]["wall"] / (e["files"]["changed"] + e["files"]["added"])
    return [
        "",
        "Trees: Trelvan ÷ durable cp on %s ÷ the same on %s: **%.2f** (goal ≤ %.2f) %s. "
        "Time per file written (changed or new): Trelvan %s on %s and %s on %s; durable cp %s and %s." % (
            large["name"], small["name"], growth, TREE_GROWTH_GOAL, mark(growth <= TREE_GROWTH_GOAL),
            seconds_text(per_file(small, "trelvan")), small["name"],
            seconds_text(per_file(large, "trelvan")), large["name"],
            seconds_text(per_file(small, "durable cp")), seconds_text(per_file(large, "durable cp"))),
    ]


def write_markdown(results, path):
    machine = results["machine"]
    pairs = results["pairs"]
    lines = [
        "# Applying patches: Trelvan and its peers",
        "",
        "Written by `bash bench/run.sh`%s on %s, at commit %s.%s" % (
            " --smoke" if results["smoke"] else "", machine["date"], machine["commit"],
            " Pairs measured by an earlier run (left out of this one with --only) say so "
            "under their name." if any(p.get("measured", {}).get("date", machine["date"]) != machine["date"]
                                      for p in pairs) else ""),
        "",
        "Machine: %d cores (nproc), %s, %.1f GiB memory; Linux %s, Debian %s; "
        "bsdiff %s, xdelta3 %s, zstd %s, coreutils %s. Load average at the start: %s "
        "(the machine is shared)." % (
            machine["nproc"], machine["cpu"], machine["memory_gib"], machine["kernel"],
            machine["debian"], machine["tools"]["bsdiff"], machine["tools"]["xdelta3"],
            machine["tools"]["zstd"], machine["tools"]["coreutils"], " ".join(machine["load"])),
        "",
        "Every tool applies its own patch made from the same pair. Apply times are the "
        "median wall time of the measured rounds, after one warm-up round whose results "
        "are checked byte for byte against the new version; all files are in the page "
        "cache. Each round runs every tool once, in a rotating order, so the ratios "
        "compare tools under the same load. Peak memory is the largest resident set "
        "(ru_maxrss) of the tool and of every process it started. Patch sizes are raw "
        "and after `xz -9`; the time to make is one run of the maker (see *Making the "
        "patches* for the makers' time and memory).",
        "",
        "Trelvan runs on a pseudo-terminal, as a user runs it: after the info text it "
        "shows \"Please press any key...\" and waits for a key, polling every 50 ms "
        "(without a terminal it would wait the full 10 s). The suite types a key as soon "
        "as the prompt shows; the time from the prompt to the program's \"Ok.\" is "
        "listed as *key wait* and is part of the whole run (nothing is subtracted). "
        "CPU time (user + system) does not include that wait.",
        "",
        "## Goals per pair",
        "",
        "Applying, on wall time: Trelvan's whole run (its installation is durable: every "
        "result synced before its rename) ÷ the durable copy of what it writes (`cp`, then "
        "coreutils' `sync` of every file written and of every folder holding them): at most "
        "%.1f× for single files from 4 MiB, at most %.1f× on the trees (of the changed and "
        "new files); ÷ each peer followed by the same sync: at most 1×; peak memory under "
        "16 MiB for single files; the check alone (`trelvan -t`) at most 2× plain `cp`. "
        "Making, one run of each maker: trelvan-make's wall time ÷ `xdelta3 -e -9`'s at most "
        "%.1f×, `trelvan-make --small`'s ÷ the default's at most %.0f×, and the default "
        "patch after `xz -9` no larger than bsdiff's after `xz -9` (bsdiff does not run on "
        "the 1 GiB pair). hpatchz and hdiffz have no Debian package and are "
        "not measured here. *measured at* is the "
        "commit of the run that measured the pair. Across the trees: the ratio on %s at "
        "most %.2f× the ratio on %s." % (
            FILE_DURABLE_GOAL, TREE_DURABLE_GOAL, MAKE_XDELTA_GOAL, SMALL_MAKE_GOAL,
            TREE_GROWTH[1], TREE_GROWTH_GOAL, TREE_GROWTH[0]),
        "",
        PAIR_GOAL_HEADER,
        PAIR_GOAL_RULE,
        *_pair_goal_rows(pairs),
        *_growth_lines(pairs),
        "",
        "## Goals for Trelvan's whole run",
        "",
        "Wall time, peer ÷ Trelvan (above 1: Trelvan is faster; the bspatch goal holds "
        "from 4 MiB, below that process start-up is most of every tool's time), Trelvan ÷ "
        "the durable copy (cp, then a sync of the files written and their folders: the "
        "floor of an installation that survives a crash), the check alone ÷ plain cp, Trelvan ÷ plain "
        "cp, Trelvan's peak memory, and the whole run with TMP holding 30,000 files ÷ the "
        "same with an empty temp directory.",
        "",
        GOAL_HEADER,
        GOAL_RULE,
        *_goal_rows(pairs, "wall"),
        "",
        "The same on CPU time (user + system), which leaves out the key wait and the "
        "wait for the disk:",
        "",
        GOAL_HEADER,
        GOAL_RULE,
        *_goal_rows(pairs, "cpu"),
        "",
        "## Pairs",
    ]
    for entry in pairs:
        tools = entry["tools"]
        measured = entry.get("measured", {})
        lines += ["", "### %s" % entry["name"], "",
                  "%s. Old %s, new %s; %d measured rounds%s." % (
                      entry["description"], size_text(entry["old_size"]),
                      size_text(entry["new_size"]), entry["runs"],
                      "; measured on %s at commit %s (load %s)" % (
                          measured["date"], measured["commit"], " ".join(measured["load"]))
                      if measured else "")]
        if entry.get("maker"):
            lines += ["", "Trelvan's patches were made by %s, not by the trelvan-make of the "
                      "measured commit." % entry["maker"]]
        if entry.get("files"):
            lines += ["", "Tree of %(new tree)d files, of which %(changed)d changed and "
                      "%(added)d new; peers apply one file per command from a shell script, "
                      "cp copies the changed and new files in one process; every tool writes "
                      "them into an empty output tree." % entry["files"]]
        ours = tools.get("trelvan", {}).get("wall")
        lines += ["", "| tool | patch | patch xz -9 | time to make | apply time | fastest – slowest | "
                  "CPU time | peak RSS | key wait | tool ÷ Trelvan whole run |",
                  "|---|---|---|---|---|---|---|---|---|---|"]
        for name in ordered(tools):
            tool = tools[name]
            ratio = "%.2f×" % (tool["wall"] / ours) if ours and name != "trelvan" else ""
            lines.append("| %s | %s | %s | %s | %s | %s – %s | %s | %.1f MiB | %s | %s |" % (
                LABELS[name], size_text(tool["size"]), size_text(tool["xz_size"]),
                seconds_text(tool["make_seconds"]), seconds_text(tool["wall"]),
                seconds_text(min(tool["wall_runs"])), seconds_text(max(tool["wall_runs"])),
                seconds_text(tool["cpu"]), tool["peak_kib"] / 1024,
                seconds_text(tool["key_wait"]), ratio))
        small = entry.get("makers", {}).get("trelvan --small")
        if small:
            lines.append("| %s | %s | %s | %s | | | | | | |" % (
                LABELS["trelvan --small"], size_text(small["size"]), size_text(small["xz_size"]),
                seconds_text(small["make_seconds"])))
    lines += _maker_section(pairs)
    lines.append("")
    with open(path, "w") as f:
        f.write("\n".join(lines))


MAKER_ORDER = ["trelvan", "trelvan --small", "bspatch", "xdelta3", "zstd"]
MAKER_LABELS = {
    "trelvan": "trelvan-make",
    "trelvan --small": "trelvan-make --small",
    "bspatch": "bsdiff",
    "xdelta3": "xdelta3 -e -9 (source window over the old file)",
    "zstd": "zstd -19 --patch-from",
}


def _maker_section(pairs):
    """Lines of the table of the makers: time, CPU time and peak memory to
    make each pair's patch, and its size."""
    lines = ["", "## Making the patches", "",
             "The makers run one after the other on the same pair, each with the whole "
             "machine (trelvan-make works on every processor; the peers on one). Wall and "
             "CPU time of one run, peak resident set, patch size raw and after `xz -9`, "
             "and trelvan-make's time and peak as a fraction of xdelta3's. bsdiff is not "
             "run above 512 MiB (it needs about 17 times the old file in memory).", "",
             "| pair | maker | time | CPU time | peak RSS | patch | patch xz -9 | "
             "time ÷ xdelta3 | peak ÷ xdelta3 |",
             "|---|---|---|---|---|---|---|---|---|"]
    for entry in pairs:
        makers = entry.get("makers", {})
        xdelta = makers.get("xdelta3")
        for name in [n for n in MAKER_ORDER if n in makers]:
            made = makers[name]
            ratios = ["", ""]
            if xdelta and name.startswith("trelvan"):
                ratios = ["%.2f" % (made["make_seconds"] / xdelta["make_seconds"]),
                          "%.2f" % (made["make_peak_kib"] / xdelta["make_peak_kib"])]
            lines.append("| %s | %s | %s | %s | %.0f MiB | %s | %s | %s | %s |" % (
                entry["name"], MAKER_LABELS[name], seconds_text(made["make_seconds"]),
                seconds_text(made["make_cpu"]), made["make_peak_kib"] / 1024,
                size_text(made["size"]), size_text(made["xz_size"]), *ratios))
    return lines


def write_plot(results, path):
    """Apply time and peak memory against the new file's size, one line per
    tool, over the single-file pairs."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot

    pairs = sorted((p for p in results["pairs"] if p["kind"] == "file"), key=lambda p: p["new_size"])
    figure, (times, memory) = pyplot.subplots(1, 2, figsize=(13, 5.2))
    names = ordered(set().union(*(p["tools"] for p in pairs))) if pairs else []
    for name in names:
        points = [(p["new_size"] / MIB, p["tools"][name]) for p in pairs if name in p["tools"]]
        sizes = [s for s, _ in points]
        style = {"linewidth": 2.5 if name == "trelvan" else 1.5, "marker": "o"}
        times.plot(sizes, [t["wall"] for _, t in points], label=LABELS[name], **style)
        memory.plot(sizes, [t["peak_kib"] / 1024 for _, t in points], label=LABELS[name], **style)
    for axes, title, unit in ((times, "Apply time (median wall time)", "seconds"),
                              (memory, "Peak memory (RSS)", "MiB")):
        axes.set_xscale("log")
        axes.set_yscale("log")
        axes.set_xlabel("new file size, MiB")
        axes.set_ylabel(unit)
        axes.set_title(title)
        axes.grid(True, which="both", alpha=0.3)
    memory.axhline(16, color="grey", linestyle="--", linewidth=1)
    labels = ", ".join("%s %s" % (p["name"], size_text(p["new_size"])) for p in pairs)
    figure.suptitle("Applying the same patches (single-file pairs: %s)" % labels, fontsize=10)
    if names:
        times.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    pyplot.close(figure)
