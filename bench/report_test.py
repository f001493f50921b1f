"""Tests of the per-pair goal table of the results."""

import unittest

import report

MIB = 1 << 20


def timed(wall, peak_kib=4096):
    return {"wall": wall, "peak_kib": peak_kib}


def made(seconds, xz_size):
    return {"make_seconds": seconds, "xz_size": xz_size}


def entry(name, kind, new_size, trelvan_wall, makers):
    tools = {"trelvan": timed(trelvan_wall, 20 * 1024), "trelvan -t": timed(0.3), "cp": timed(0.2),
             "durable cp": timed(1.0), "xdelta3 + sync": timed(2.0), "zstd + sync": timed(1.0)}
    return {"name": name, "kind": kind, "new_size": new_size, "tools": tools, "makers": makers}


def cells(row):
    header = [c.strip() for c in report.PAIR_GOAL_HEADER.strip("|").split("|")]
    return dict(zip(header, (c.strip() for c in row.strip("|").split("|"))))


class PairGoalTableTest(unittest.TestCase):
    def test_each_goal_is_judged_on_its_own_ratio(self):
        makers = {"trelvan": made(10.0, 900), "trelvan --small": made(40.0, 800),
                  "xdelta3": made(25.0, 1000), "bspatch": made(60.0, 1000)}
        rows = report._pair_goal_rows([entry("big", "file", 300 * MIB, 1.4, makers),
                                       entry("tree", "tree", 20 * MIB, 1.4, makers)])
        big, tree = cells(rows[0]), cells(rows[1])
        self.assertEqual(big["Trelvan ÷ durable cp"], "1.40× ✗")
        self.assertEqual(tree["Trelvan ÷ durable cp"], "1.40× ✓")
        self.assertEqual(big["Trelvan ÷ xdelta3 + sync (goal ≤ 1)"], "0.70× ✓")
        self.assertEqual(big["Trelvan ÷ zstd + sync (goal ≤ 1)"], "1.40× ✗")
        self.assertEqual(big["peak RSS (goal < 16 MiB, single files)"], "20.0 MiB ✗")
        self.assertEqual(tree["peak RSS (goal < 16 MiB, single files)"], "20.0 MiB")
        self.assertEqual(big["make ÷ xdelta3 -9 (goal ≤ 0.5)"], "0.40× ✓")
        self.assertEqual(big["`--small` ÷ default make (goal ≤ 3)"], "4.00× ✗")
        self.assertEqual(big["patch xz ÷ bsdiff's xz (goal ≤ 1)"], "0.90× ✓")

    def test_a_peer_or_maker_left_out_says_not_run(self):
        rows = report._pair_goal_rows([entry("huge", "file", 1024 * MIB, 1.0, {"trelvan": made(10.0, 900)})])
        row = cells(rows[0])
        for column in ("Trelvan ÷ bspatch + sync (goal ≤ 1)", "make ÷ xdelta3 -9 (goal ≤ 0.5)",
                       "`--small` ÷ default make (goal ≤ 3)", "patch xz ÷ bsdiff's xz (goal ≤ 1)"):
            self.assertEqual(row[column], "not run", column)


if __name__ == "__main__":
    unittest.main()
