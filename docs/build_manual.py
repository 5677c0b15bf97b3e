#!/usr/bin/env python3
"""Builds the user manual, resources/doc/Tavrin.pdf, from docs/manual/.

The chapters are the Markdown files docs/manual/NN-*.md in the order of their numbers, the
pictures docs/manual/images/*.png (taken by docs/make_manual.sh), the look docs/manual/manual.css.
Markdown becomes HTML with python3-markdown and the HTML becomes a PDF with WeasyPrint (Debian
packages, installed by scripts/install-deps.sh --docs).

Beside the PDF goes Tavrin.pdf.sources: a digest of every source of the manual (the files above
and this script) and of the PDF itself. `--check` recomputes both with the standard library only,
so the test suite can tell a PDF that is older than its sources without the toolchain.

Usage: docs/build_manual.py [--out FILE]     build the PDF and its .sources record
       docs/build_manual.py --check [--out FILE]   exit 1 (with the reason) if the PDF is stale
"""
import argparse
import hashlib
import html
import re
import struct
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MANUAL = ROOT / "docs" / "manual"
DEFAULT_OUT = ROOT / "resources" / "doc" / "Tavrin.pdf"
TITLE = "Tavrin User Manual"


def chapters():
    return sorted(MANUAL.glob("[0-9][0-9]-*.md"))


def source_files():
    files = chapters() + sorted((MANUAL / "images").glob("*.png"))
    files += [MANUAL / "manual.css", Path(__file__).resolve()]
    return files


def sources_digest():
    """One SHA-256 over the relative path and the content of every source, in a fixed order."""
    total = hashlib.sha256()
    listing = []
    for f in source_files():
        rel = f.relative_to(ROOT).as_posix()
        digest = hashlib.sha256(f.read_bytes()).hexdigest()
        total.update(f"{rel}\0{digest}\n".encode())
        listing.append(f"{digest}  {rel}")
    return total.hexdigest(), listing


def file_digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def record_path(out):
    return out.with_name(out.name + ".sources")


def check(out):
    """The reasons the PDF at out is not the one built from today's sources (empty: it is)."""
    problems = []
    record = record_path(out)
    if not out.is_file():
        return [f"{out} is missing"]
    data = out.read_bytes()
    if not data.startswith(b"%PDF-") or b"%%EOF" not in data[-1024:]:
        problems.append(f"{out} is not a PDF")
    if not record.is_file():
        return problems + [f"{record} is missing"]
    fields = dict(line.split(" ", 1) for line in record.read_text().splitlines()
                  if line and not line.startswith(" ") and " " in line)
    digest, listing = sources_digest()
    if fields.get("sources") != digest:
        recorded = set(record.read_text().splitlines())
        changed = [line.split("  ", 1)[1] for line in listing if "  " + line not in recorded]
        problems.append("the manual's sources changed since the PDF was built (" +
                        (", ".join(changed) or "files added or removed") +
                        "): run docs/make_manual.sh --no-shots")
    if fields.get("pdf") != hashlib.sha256(data).hexdigest():
        problems.append(f"{out} is not the PDF recorded in {record.name}")
    return problems


# ---- Markdown to one HTML document ----

def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"build_manual: {path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def chapter_html(md_path, index):
    import markdown  # only needed to build, not to check

    prefix = md_path.stem  # e.g. 02-unit-list: anchors stay unique across chapters

    def slugify(value, separator):
        slug = re.sub(r"[^\w\s-]", "", value).strip().lower()
        return prefix + "--" + re.sub(r"[\s_]+", separator, slug)

    converter = markdown.Markdown(
        extensions=["tables", "fenced_code", "attr_list", "toc", "sane_lists"],
        extension_configs={"toc": {"slugify": slugify, "toc_depth": "1-2"}})
    body = converter.convert(md_path.read_text(encoding="utf-8"))
    tokens = converter.toc_tokens

    # A paragraph holding only a picture is a figure; its alt text is the caption. Pictures are
    # placed at their natural size (one screen pixel per CSS pixel) unless wider than the page.
    def figure(m):
        alt, src = html.unescape(m.group("alt")), m.group("src")
        width, height = png_size(MANUAL / src)
        return (f'<figure><img src="{src}" alt="{html.escape(alt)}" '
                f'style="width: {width}px" data-height="{height}"/>'
                f"<figcaption>{html.escape(alt)}</figcaption></figure>")

    body = re.sub(r'<p><img alt="(?P<alt>[^"]*)" src="(?P<src>[^"]+)"\s*/?></p>', figure, body)

    # Links to another chapter (kept so the Markdown reads well on its own) become internal.
    def link(m):
        target, anchor = m.group(1), m.group(2)
        stem = Path(target).stem
        return f'href="#{stem}--{anchor}"' if anchor else f'href="#{stem}"'

    body = re.sub(r'href="(\d\d-[\w-]+\.md)(?:#([\w-]+))?"', link, body)
    return (f'<section class="chapter" id="{prefix}">{body}</section>', tokens)


def toc_html(entries):
    lines = ['<nav class="toc"><h1 class="toc-title">Contents</h1><ul>']
    for tokens in entries:
        for h1 in tokens:
            lines.append(f'<li class="toc-chapter"><a href="#{h1["id"]}">{h1["name"]}</a></li>')
            for h2 in h1.get("children", []):
                lines.append(f'<li class="toc-section"><a href="#{h2["id"]}">{h2["name"]}</a></li>')
    lines.append("</ul></nav>")
    return "\n".join(lines)


def build(out):
    from weasyprint import HTML  # only needed to build

    parts = [chapter_html(p, i) for i, p in enumerate(chapters(), 1)]
    if not parts:
        raise SystemExit(f"build_manual: no chapters in {MANUAL}")
    document = "\n".join([
        "<!DOCTYPE html>",
        f'<html lang="en"><head><meta charset="utf-8"><title>{TITLE}</title>',
        '<meta name="author" content="Tavrin"><link rel="stylesheet" href="manual.css"></head>',
        "<body>",
        '<section class="title-page"><h1 class="book-title">Tavrin</h1>'
        '<p class="book-subtitle">User Manual</p>'
        '<p class="book-note">Discovering, listing and configuring networked control and '
        "audio-visual devices</p></section>",
        toc_html([tokens for _, tokens in parts]),
        *[section for section, _ in parts],
        "</body></html>",
    ])
    out.parent.mkdir(parents=True, exist_ok=True)
    HTML(string=document, base_url=str(MANUAL) + "/").write_pdf(str(out))
    digest, listing = sources_digest()
    record_path(out).write_text(
        "# What resources/doc/Tavrin.pdf was built from (docs/build_manual.py; checked by the tests)\n"
        f"sources {digest}\n"
        f"pdf {file_digest(out)}\n" + "".join(f"  {line}\n" for line in listing))
    print(f"build_manual: {out.relative_to(ROOT)} ({out.stat().st_size // 1024} KB, "
          f"{len(parts)} chapters)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    out = args.out.resolve()
    if args.check:
        problems = check(out)
        for p in problems:
            print(f"build_manual: {p}", file=sys.stderr)
        return 1 if problems else 0
    build(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
