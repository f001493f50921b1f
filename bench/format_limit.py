#!/usr/bin/python3
"""Makes and applies a patch at the format's limit: a generated pair whose
old and new versions are 2 GiB - 1 byte each.

    /usr/bin/python3 bench/format_limit.py [--build DIR] [--work DIR] [--threads N]

A manual check, not part of the test suite or of bench/run.sh: the pair takes
4 GiB of disk and making its patch a few minutes and several GiB of memory.
Prints the maker's wall time, CPU time and peak memory, the patch size raw
and after xz -6, and the applier's time and peak; the applied file is
checked byte for byte against the new version.
"""

import argparse
import os
import shutil
import subprocess
import sys

import numpy as np

import inputs
import measure
import tools

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMIT = (1 << 31) - 1


def limit_pair(work):
    pair = inputs.Pair("limit", "file", "generated, 2 GiB - 1 byte: scattered edits, insertions, "
                       "deletions, moved blocks", os.path.join(work, "inputs", "limit"))
    if not pair.ready():
        os.makedirs(pair.directory, exist_ok=True)
        rng = np.random.default_rng(LIMIT)
        old = inputs._base_content(rng, LIMIT)
        new = inputs._derived_content(rng, old)[:LIMIT]
        new += bytes(LIMIT - len(new))
        old.tofile(pair.old)
        with open(pair.new, "wb") as f:
            f.write(new)
    return pair


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(REPOSITORY, "build"))
    parser.add_argument("--work", default=os.path.join(REPOSITORY, "build", "bench"))
    parser.add_argument("--threads", type=int, default=0, help="trelvan-make --threads (default: all)")
    arguments = parser.parse_args()
    work = os.path.abspath(arguments.work)
    measure.build_wrapper(work)
    pair = limit_pair(work)
    run_directory = os.path.join(work, "run", "limit")
    shutil.rmtree(run_directory, ignore_errors=True)
    os.makedirs(run_directory)
    patch = os.path.join(work, "patches", "limit.pat")
    os.makedirs(os.path.dirname(patch), exist_ok=True)
    options = ["--threads", str(arguments.threads)] if arguments.threads else []
    made = tools.make_trelvan_patch(os.path.join(arguments.build, "trelvan-make"), pair, patch, options)
    print("trelvan-make: %.1f s, CPU %.1f s, peak %.0f MiB; patch %d bytes, after xz -6 %d bytes" % (
        made.seconds, made.cpu, made.peak_kib / 1024, os.path.getsize(patch),
        int(subprocess.run("xz -6 -T0 -c %s | wc -c" % patch, shell=True, check=True,
                           capture_output=True).stdout)), flush=True)
    tools.prepare_trelvan_directory(run_directory, pair, patch)
    applied = tools.trelvan_apply(os.path.join(arguments.build, "trelvan"), pair, run_directory, False)
    good = tools.file_digest(os.path.join(run_directory, "NEW.BIN")) == tools.file_digest(pair.new)
    print("trelvan: %.1f s, peak %.0f MiB; %s" % (applied.wall, applied.peak_kib / 1024,
                                                  "the new version, byte for byte" if good else "WRONG RESULT"))
    shutil.rmtree(run_directory, ignore_errors=True)
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
