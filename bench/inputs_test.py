"""Tests of the 8.3 names given to the members of real trees."""

import os
import re
import unittest

import inputs

DOS_PART = re.compile(r"[A-Z0-9]{1,8}(\.[A-Z0-9]{1,3})?")


def tree(folders, files_per_folder, extension=".py"):
    return ["pkg/sub%d/file%d%s" % (f, i, extension) for f in range(folders) for i in range(files_per_folder)]


class DosNamesTest(unittest.TestCase):
    def test_every_name_is_a_unique_8_3_path(self):
        cases = {
            "a few files": tree(3, 4),
            "over 99 folders": tree(150, 2),
            "over 9,999 files": tree(4, 2600),
            "odd extensions": ["a/b.tar.gz", "a/notes.été", "a/._x", "a/Makefile", "a/.hidden",
                               "a/UPPER.PY", "a/x.json", "top.c"],
        }
        for label, paths in cases.items():
            with self.subTest(label):
                names = inputs._dos_names(paths)
                self.assertEqual(sorted(names), sorted(paths))
                self.assertEqual(len(set(names.values())), len(paths))
                for name in names.values():
                    self.assertTrue(all(DOS_PART.fullmatch(part) for part in name.split(os.sep)), name)

    def test_a_path_keeps_its_name_and_folder(self):
        paths = tree(5, 30) + ["pkg/sub1/extra.txt"]
        names = inputs._dos_names(paths)
        self.assertEqual(names, inputs._dos_names(list(reversed(paths))))
        folders = {os.path.dirname(p): os.path.dirname(names[p]) for p in paths}
        self.assertEqual(len(set(folders.values())), len(folders))
        self.assertEqual(os.path.splitext(names["pkg/sub1/extra.txt"])[1], ".TXT")


if __name__ == "__main__":
    unittest.main()
