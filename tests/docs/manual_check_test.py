#!/usr/bin/env python3
"""The staleness check of the user manual (docs/build_manual.py --check) on a copy of the tree:
it passes on the PDF as built and fails, naming the cause, for each way the PDF can fall behind
its sources. Standard library only, like the check itself."""
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE_ROOT = Path(sys.argv.pop(1) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])


def copy_tree(to):
    """The parts of the repository the manual is built from and into."""
    (to / "docs").mkdir()
    shutil.copy2(SOURCE_ROOT / "docs" / "build_manual.py", to / "docs")
    shutil.copytree(SOURCE_ROOT / "docs" / "manual", to / "docs" / "manual")
    shutil.copytree(SOURCE_ROOT / "resources" / "doc", to / "resources" / "doc")


def run_check(root):
    r = subprocess.run([sys.executable, str(root / "docs" / "build_manual.py"), "--check"],
                       capture_output=True, text=True)
    return r.returncode, r.stderr


def first_chapter(root):
    return sorted((root / "docs" / "manual").glob("[0-9][0-9]-*.md"))[0]


class ManualCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = Path(self.tmp.name)
        copy_tree(self.root)

    def tearDown(self):
        self.tmp.cleanup()

    def test_the_committed_pdf_passes(self):
        code, err = run_check(self.root)
        self.assertEqual((code, err), (0, ""))

    def test_each_way_of_falling_behind_fails_and_says_why(self):
        doc = self.root / "resources" / "doc"
        cases = [
            ("a chapter edited", lambda: first_chapter(self.root).open("a").write("\nMore.\n"),
             first_chapter(self.root).name),
            ("a picture added", lambda: shutil.copy2(
                next((self.root / "docs" / "manual" / "images").glob("*.png")),
                self.root / "docs" / "manual" / "images" / "zz_new.png"), "sources changed"),
            ("a chapter removed", lambda: first_chapter(self.root).unlink(), "sources changed"),
            ("the stylesheet edited",
             lambda: (self.root / "docs" / "manual" / "manual.css").open("a").write("p{}\n"),
             "manual.css"),
            ("the build script edited",
             lambda: (self.root / "docs" / "build_manual.py").open("a").write("\n# x\n"),
             "build_manual.py"),
            ("another PDF in its place",
             lambda: (doc / "Tavrin.pdf").write_bytes(
                 (doc / "Tavrin.pdf").read_bytes().replace(b"%%EOF", b"%%EOF\n% x\n%%EOF")),
             "not the PDF recorded"),
            ("not a PDF", lambda: (doc / "Tavrin.pdf").write_text("hello\n"), "is not a PDF"),
            ("no PDF", lambda: (doc / "Tavrin.pdf").unlink(), "is missing"),
            ("no record", lambda: (doc / "Tavrin.pdf.sources").unlink(), "is missing"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                doc = self.root / "resources" / "doc"
                self.assertEqual(run_check(self.root), (0, ""), "the copy must pass first")
                change()
                code, err = run_check(self.root)
                self.assertEqual(code, 1, err)
                self.assertIn(expected, err)


if __name__ == "__main__":
    unittest.main()
