#!/usr/bin/env python3
"""Checks that every relative link in the repository's Markdown files holds.

    python3 tests/check_links.py [ROOT]

A link holds when the file or folder it names exists, and, when it names an anchor
(`page.md#section`, or `#section` in the page itself), when that page has a heading whose
anchor, made as GitHub makes them, is that one (or an HTML element with that id or name).
Links with a scheme (https:, mailto:) are not followed: the check runs offline. Links in
code blocks and code spans are text, not links. Prints each broken link as
`file:line: target: why` and exits with 1 when there is one, 0 otherwise. ROOT is the
repository's root, by default the folder above this script's.
"""

import os
import re
import sys
import urllib.parse

# Folders that hold no Markdown of the project's own: build trees and version control.
SKIPPED_FOLDERS = {".git", "build"}

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
ATX_HEADING = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)[ \t]*$")
HTML_ANCHOR = re.compile(r"""<[a-zA-Z][^>]*\b(?:id|name)\s*=\s*["']([^"']+)["']""")
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.S)
# [text](target) and ![alt](target), the target bare or in angle brackets, with an
# optional title after it.
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>\n]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^)]*\)))?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>\n]*>|\S+)")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def markdown_files(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(s for s in subfolders if s not in SKIPPED_FOLDERS)
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def prose_lines(text):
    """Yields (line number, line) for the lines outside fenced code blocks, with code
    spans blanked out so that nothing inside them is taken for a link."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        opened = FENCE.match(line)
        if fence is None and opened:
            fence = opened.group(1)
            continue
        if fence is not None:
            if opened and opened.group(1)[0] == fence[0] and len(opened.group(1)) >= len(fence):
                fence = None
            continue
        yield number, CODE_SPAN.sub(lambda span: " " * len(span.group(0)), line)


def heading_text(raw):
    """The text GitHub renders for a heading's source: code spans keep their content, links
    their text, emphasis loses its markers."""
    pieces = []
    last = 0
    for span in CODE_SPAN.finditer(raw):
        pieces.append(rendered_prose(raw[last:span.start()]))
        pieces.append(span.group(2).strip())
        last = span.end()
    pieces.append(rendered_prose(raw[last:]))
    return "".join(pieces)


def rendered_prose(text):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    return re.sub(r"(\*+|(?<!\w)_+|_+(?!\w))", "", text)


def github_anchor(text):
    """The anchor GitHub gives a heading of this rendered text: lower case, every character
    but letters, digits, blanks, hyphens and underscores dropped, each blank a hyphen."""
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(text):
    """Every anchor a Markdown text offers: its headings' (the second of a name gets -1,
    the third -2, as GitHub numbers them) and its HTML elements' ids and names."""
    found = set()
    seen = {}
    previous = None
    fence = None
    for line in text.split("\n"):
        opened = FENCE.match(line)
        if fence is None and opened:
            fence, previous = opened.group(1), None
            continue
        if fence is not None:
            if opened and opened.group(1)[0] == fence[0] and len(opened.group(1)) >= len(fence):
                fence = None
            continue
        heading = None
        atx = ATX_HEADING.match(line)
        if atx:
            heading = atx.group(2) or ""
        elif previous and previous.strip() and SETEXT_UNDERLINE.match(line) and \
                not previous.lstrip().startswith(("-", "*", "|", ">")):
            heading = previous.strip()
        if heading is not None:
            slug = github_anchor(heading_text(heading))
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            found.add(slug if count == 0 else f"{slug}-{count}")
        found.update(HTML_ANCHOR.findall(line))
        previous = None if atx else line
    return found


def link_targets(text):
    for number, line in prose_lines(text):
        for match in INLINE_LINK.finditer(line):
            yield number, match.group(1)
        definition = REFERENCE_DEFINITION.match(line)
        if definition:
            yield number, definition.group(1)


def check_link(root, page, target, anchor_cache):
    """Why the link `target` in `page` does not hold, or None when it does."""
    if target.startswith("<") and target.endswith(">"):
        target = target[1:-1]
    if not target or SCHEME.match(target) or target.startswith("//"):
        return None
    path, _, anchor = target.partition("#")
    path = urllib.parse.unquote(path)
    if not path:
        destination = page
    elif path.startswith("/"):
        destination = os.path.join(root, path.lstrip("/"))
    else:
        destination = os.path.join(os.path.dirname(page), path)
    destination = os.path.normpath(destination)
    if not os.path.exists(destination):
        return "no such file or folder"
    if not anchor:
        return None
    if not destination.endswith(".md") or not os.path.isfile(destination):
        return None
    if destination not in anchor_cache:
        with open(destination, encoding="utf-8") as file:
            anchor_cache[destination] = anchors(file.read())
    if urllib.parse.unquote(anchor).lower() not in anchor_cache[destination]:
        return f"no heading with the anchor #{anchor} in {os.path.relpath(destination, root)}"
    return None


def broken_links(root):
    """(page relative to root, line, target, why) for every link that does not hold."""
    root = os.path.abspath(root)
    anchor_cache = {}
    broken = []
    for page in markdown_files(root):
        with open(page, encoding="utf-8") as file:
            text = file.read()
        for number, target in link_targets(text):
            why = check_link(root, page, target, anchor_cache)
            if why:
                broken.append((os.path.relpath(page, root), number, target, why))
    return broken


def main(arguments):
    if len(arguments) > 1:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    root = arguments[0] if arguments else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    broken = broken_links(root)
    for page, number, target, why in broken:
        print(f"{page}:{number}: {target}: {why}")
    if broken:
        print(f"{len(broken)} broken link(s)")
        return 1
    print("Every relative link and anchor holds.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
