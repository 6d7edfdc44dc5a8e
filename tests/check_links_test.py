#!/usr/bin/env python3
"""Tests of tests/check_links.py on small Markdown trees of their own."""

import contextlib
import io
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_links  # noqa: E402


class AnchorTest(unittest.TestCase):
    def test_headings_give_githubs_anchors(self):
        cases = [
            ("# Replacing `Mod190_ok.txt`: what a run promises",
             "replacing-mod190_oktxt-what-a-run-promises"),
            ("## Running bench/", "running-bench"),
            ("## Times against cat, dd and sed", "times-against-cat-dd-and-sed"),
            ("### The 32-bit x86 Linux build", "the-32-bit-x86-linux-build"),
            ("## Rights **the new file** is _given_", "rights-the-new-file-is-given"),
            ("## A [linked](other.md) word", "a-linked-word"),
            ("## `--mode lengths` and `*`", "--mode-lengths-and-"),
            ("## Cómo se lee", "cómo-se-lee"),
            ("## Closed ##", "closed"),
            ("Setext heading\n==============", "setext-heading"),
        ]
        for source, anchor in cases:
            with self.subTest(source=source):
                self.assertIn(anchor, check_links.anchors(source))

    def test_repeated_headings_are_numbered(self):
        found = check_links.anchors("## Links\n\n## Links\n\n## Links\n")
        self.assertEqual(found, {"links", "links-1", "links-2"})

    def test_headings_in_code_blocks_and_html_ids(self):
        found = check_links.anchors('```sh\n# a comment\n```\n<a id="kept"></a>\n')
        self.assertEqual(found, {"kept"})


class TreeTest(unittest.TestCase):
    """Each case is a tree of files and the broken links expected in it."""

    def check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                path = os.path.join(root, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as file:
                    file.write(textwrap.dedent(text))
            return [(page, line, target) for page, line, target, _ in
                    check_links.broken_links(root)]

    def test_links(self):
        page = """\
            # Top

            ## A section
            """
        cases = [
            ("a link to a page, a folder, an anchor and a page's anchor hold",
             {"README.md": "# Top\n[a](docs/PAGE.md) [b](docs) [c](#top)"
                           " [d](docs/PAGE.md#a-section)\n",
              "docs/PAGE.md": page}, []),
            ("a missing page", {"README.md": "text\n[a](docs/GONE.md)\n"},
             [("README.md", 2, "docs/GONE.md")]),
            ("a missing anchor in another page",
             {"README.md": "[a](docs/PAGE.md#no-such-section)\n", "docs/PAGE.md": page},
             [("README.md", 1, "docs/PAGE.md#no-such-section")]),
            ("a missing anchor in the page itself", {"README.md": "# Top\n[a](#bottom)\n"},
             [("README.md", 2, "#bottom")]),
            ("links up a folder, to a file that is no page, and as a reference",
             {"docs/PAGE.md": "[a](../README.md#top) [b](../LICENSE)\n\n[c]: ../README.md\n",
              "README.md": page, "LICENSE": "text\n"}, []),
            ("a reference definition that leads nowhere", {"README.md": "[c]: gone.md\n"},
             [("README.md", 1, "gone.md")]),
            ("links in code blocks and code spans, and links with a scheme, are not followed",
             {"README.md": "```\n[a](gone.md)\n```\n`[b](gone.md)` [c](https://x.invalid/y)"
                           " [d](mailto:a@x.invalid)\n"}, []),
            ("a title after the target, and an escaped name",
             {"README.md": '[a](docs/MY%20PAGE.md "title") [b](<docs/MY PAGE.md>)\n',
              "docs/MY PAGE.md": page}, []),
            ("pages under build/ are not checked", {"build/x/README.md": "[a](gone.md)\n"}, []),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.check(files), expected)

    def test_main_names_each_broken_link_and_fails(self):
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as file:
                file.write("# Top\n[a](gone.md) [b](#nowhere) [c](#top)\n")
            shown = io.StringIO()
            with contextlib.redirect_stdout(shown):
                status = check_links.main([root])
            self.assertEqual(status, 1)
            self.assertIn("README.md:2: gone.md: no such file or folder", shown.getvalue())
            self.assertIn("README.md:2: #nowhere: no heading with the anchor #nowhere",
                          shown.getvalue())
            self.assertNotIn("#top", shown.getvalue())


if __name__ == "__main__":
    unittest.main()
