#!/usr/bin/env python3
"""Builds the user guide PDF (resources/doc/Tavrin.pdf) from the Markdown files in docs/.

Standard library only. The PDF uses the standard Helvetica and Courier fonts, which every PDF
viewer provides, so nothing is embedded. The Markdown understood is the small subset the guide
uses: '#', '##' and '###' headings, paragraphs, '-' and '1.' lists (one level of nesting),
fenced code blocks, pipe tables, and inline `code`, **bold** and *italic*.

The output is deterministic (no time stamps), so rebuilding an unchanged guide gives the same
bytes and leaves git quiet.

Usage: scripts/build_docs.py [--docs DIR] [--out FILE]
"""

import argparse
import re
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Chapters in reading order; any other Markdown file in docs/ follows, sorted by name.
CHAPTER_ORDER = ["guide.md", "vavorezi.md", "tools.md", "troubleshooting.md"]

PAGE_W, PAGE_H = 595.28, 841.89  # A4 in points
MARGIN_L, MARGIN_R, MARGIN_T, MARGIN_B = 62.0, 62.0, 66.0, 70.0
TEXT_W = PAGE_W - MARGIN_L - MARGIN_R

BODY_SIZE, BODY_LEAD = 10.0, 13.6
TABLE_SIZE, TABLE_LEAD = 8.8, 11.4
CODE_SIZE, CODE_LEAD = 8.4, 10.6
INLINE_CODE_SCALE = 0.92  # Courier looks large beside Helvetica at the same size

INK = (0.12, 0.13, 0.15)
ACCENT = (0.04, 0.24, 0.36)
CODE_INK = (0.05, 0.33, 0.45)
RULE = (0.70, 0.74, 0.78)
CODE_BG = (0.95, 0.96, 0.97)
HEAD_BG = (0.87, 0.92, 0.95)

# --- Font metrics -------------------------------------------------------------------------------
# Advance widths (1/1000 em) of the printable ASCII range 32..126 of the standard Helvetica and
# Helvetica-Bold fonts under WinAnsiEncoding. The oblique faces share the upright widths and
# Courier is fixed at 600.
_HELV = [
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  # space../
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  # 0..?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  # @..O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  # P.._
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  # `..o
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,  # p..~
]
_HELV_BOLD = [
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584,
]
# The few WinAnsi characters above 126 the guide is likely to use; any other byte is measured
# as an average lower-case letter, close enough for line breaking.
_HIGH = {0x85: 1000, 0x91: 222, 0x92: 222, 0x93: 333, 0x94: 333, 0x95: 350, 0x96: 556,
         0x97: 1000, 0xA0: 278, 0xB0: 400, 0xD7: 584}


def _width_table(ascii_widths, high_default):
    table = [high_default] * 256
    for i, w in enumerate(ascii_widths):
        table[32 + i] = w
    for code, w in _HIGH.items():
        table[code] = w
    return table


WIDTHS = {
    "r": _width_table(_HELV, 556),
    "i": _width_table(_HELV, 556),
    "b": _width_table(_HELV_BOLD, 556),
    "bi": _width_table(_HELV_BOLD, 556),
    "c": [600] * 256,
}
FONT_RES = {"r": "F1", "b": "F2", "i": "F3", "bi": "F4", "c": "F5"}
BASE_FONTS = [("F1", "Helvetica"), ("F2", "Helvetica-Bold"), ("F3", "Helvetica-Oblique"),
              ("F4", "Helvetica-BoldOblique"), ("F5", "Courier")]

# Characters outside WinAnsi get a readable stand-in instead of a question mark.
_SUBSTITUTES = {"\u2192": "->", "\u2190": "<-", "\u2264": "<=", "\u2265": ">=", "\u2212": "-",
                "\u2009": " ", "\u202f": " "}
_warned = set()


def encode(text):
    """Text to WinAnsi (cp1252) bytes; warns once per character that has no WinAnsi form."""
    for src, dst in _SUBSTITUTES.items():
        text = text.replace(src, dst)
    out = bytearray()
    for ch in text:
        try:
            out += ch.encode("cp1252")
        except UnicodeEncodeError:
            if ch not in _warned:
                _warned.add(ch)
                print(f"build_docs: no WinAnsi form for {ch!r} (U+{ord(ch):04X}), using '?'",
                      file=sys.stderr)
            out += b"?"
    return bytes(out)


def text_width(text, style, size):
    table = WIDTHS[style]
    if style == "c":
        size *= INLINE_CODE_SCALE
    return sum(table[b] for b in encode(text)) * size / 1000.0


def pdf_literal(data):
    """Bytes as a PDF literal string."""
    out = bytearray(b"(")
    for b in data:
        if b in (0x28, 0x29, 0x5C):
            out += b"\\" + bytes([b])
        elif 32 <= b < 127:
            out.append(b)
        else:
            out += b"\\%03o" % b
    out += b")"
    return bytes(out)


def pdf_text_string(text):
    """A text string for the document outline and info: ASCII literal or UTF-16 with BOM."""
    if all(32 <= ord(c) < 127 for c in text):
        return pdf_literal(text.encode("ascii"))
    return b"<FEFF" + text.encode("utf-16-be").hex().upper().encode("ascii") + b">"


# --- Markdown -----------------------------------------------------------------------------------
_INLINE = re.compile(r"(`[^`]+`|\*\*.+?\*\*|\*[^*\s][^*]*?\*|\[[^\]]+\]\([^)]+\))")


def parse_inline(text, bold=False, italic=False):
    """Splits Markdown inline text into (text, style) runs."""
    runs = []
    pos = 0
    for m in _INLINE.finditer(text):
        if m.start() > pos:
            runs.append((_unescape(text[pos:m.start()]), _style(bold, italic)))
        tok = m.group(0)
        if tok.startswith("`"):
            runs.append((tok[1:-1], "c"))
        elif tok.startswith("**"):
            runs += parse_inline(tok[2:-2], True, italic)
        elif tok.startswith("*"):
            runs += parse_inline(tok[1:-1], bold, True)
        else:  # [label](target): the label only; the guide keeps addresses in plain text
            runs += parse_inline(tok[1:tok.index("](")], bold, italic)
        pos = m.end()
    if pos < len(text):
        runs.append((_unescape(text[pos:]), _style(bold, italic)))
    return [r for r in runs if r[0]]


def _style(bold, italic):
    return {(False, False): "r", (True, False): "b", (False, True): "i", (True, True): "bi"}[
        (bold, italic)]


def _unescape(text):
    return re.sub(r"\\([\\`*_|\[\]#-])", r"\1", text)


def split_table_row(line):
    """Cells of a pipe-table row; pipes inside `code` or escaped as \\| do not split."""
    line = line.strip()
    if line.startswith("|"):
        line = line[1:]
    if line.endswith("|") and not line.endswith("\\|"):
        line = line[:-1]
    cells, cur, in_code, i = [], "", False, 0
    while i < len(line):
        ch = line[i]
        if ch == "\\" and i + 1 < len(line) and line[i + 1] == "|":
            cur += "|"
            i += 2
            continue
        if ch == "`":
            in_code = not in_code
        if ch == "|" and not in_code:
            cells.append(cur.strip())
            cur = ""
        else:
            cur += ch
        i += 1
    cells.append(cur.strip())
    return cells


_LIST_ITEM = re.compile(r"^( *)([-*]|\d+\.)\s+(.*)$")
_TABLE_SEP = re.compile(r"^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$")


def parse_markdown(source, name):
    """Markdown text to a list of blocks (tuples whose first item names the kind)."""
    lines = source.splitlines()
    blocks = []
    i = 0
    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if not stripped:
            i += 1
            continue
        if stripped.startswith("```"):
            code = []
            i += 1
            while i < len(lines) and not lines[i].strip().startswith("```"):
                code.append(lines[i].rstrip())
                i += 1
            if i == len(lines):
                raise SystemExit(f"{name}: code block not closed")
            blocks.append(("code", code))
            i += 1
            continue
        m = re.match(r"^(#{1,3})\s+(.*)$", stripped)
        if m:
            blocks.append(("heading", len(m.group(1)), m.group(2).strip()))
            i += 1
            continue
        if stripped.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].strip().startswith("|"):
                if not _TABLE_SEP.match(lines[i]):
                    rows.append(split_table_row(lines[i]))
                i += 1
            width = max(len(r) for r in rows)
            rows = [r + [""] * (width - len(r)) for r in rows]
            blocks.append(("table", rows[0], rows[1:]))
            continue
        if _LIST_ITEM.match(line):
            items = []
            while i < len(lines):
                m = _LIST_ITEM.match(lines[i])
                if m:
                    level = 1 if len(m.group(1)) >= 2 else 0
                    marker = m.group(2)
                    items.append([level, None if marker in "-*" else marker, m.group(3).strip()])
                    i += 1
                elif lines[i].startswith(" ") and lines[i].strip() and items:
                    items[-1][2] += " " + lines[i].strip()
                    i += 1
                else:
                    break
            blocks.append(("list", items))
            continue
        para = [stripped]
        i += 1
        while i < len(lines):
            nxt = lines[i].strip()
            if (not nxt or nxt.startswith(("#", "```", "|")) or _LIST_ITEM.match(lines[i])):
                break
            para.append(nxt)
            i += 1
        blocks.append(("para", " ".join(para)))
    return blocks


# --- Line breaking ------------------------------------------------------------------------------
def to_words(runs):
    """Runs to words; a word is a list of (text, style) fragments with no blank between them."""
    words, cur = [], []
    for text, style in runs:
        for part in re.split(r"( +)", text):
            if not part:
                continue
            if part.startswith(" "):
                if cur:
                    words.append(cur)
                    cur = []
            else:
                cur.append((part, style))
    if cur:
        words.append(cur)
    return words


def word_width(word, size):
    return sum(text_width(t, s, size) for t, s in word)


def _split_long_word(word, width, size):
    """Breaks a word wider than the line (a long path or URL) into pieces that fit."""
    pieces, cur, cur_w = [], [], 0.0
    for text, style in word:
        for ch in text:
            w = text_width(ch, style, size)
            if cur and cur_w + w > width:
                pieces.append(cur)
                cur, cur_w = [], 0.0
            if cur and cur[-1][1] == style:
                cur[-1] = (cur[-1][0] + ch, style)
            else:
                cur.append((ch, style))
            cur_w += w
    if cur:
        pieces.append(cur)
    return pieces


def wrap(runs, width, size):
    """Greedy line filling; returns lines, each a list of words."""
    space = text_width(" ", "r", size)
    lines, line, line_w = [], [], 0.0
    for word in to_words(runs):
        w = word_width(word, size)
        parts = [word] if w <= width else _split_long_word(word, width, size)
        for part in parts:
            pw = word_width(part, size)
            if line and line_w + space + pw > width + 0.01:  # a cell sized to its text fits
                lines.append(line)
                line, line_w = [], 0.0
            line_w += (space if line else 0.0) + pw
            line.append(part)
    if line:
        lines.append(line)
    return lines or [[]]


# --- Pages and drawing --------------------------------------------------------------------------
class Page:
    def __init__(self, number):
        self.number = number
        self.ops = []
        self.links = []  # (rect, target heading key)


def _color(rgb, stroke=False):
    return "%.3f %.3f %.3f %s" % (*rgb, "RG" if stroke else "rg")


class Layout:
    """Places blocks on pages top to bottom and records where each heading landed."""

    def __init__(self, title, version, toc_targets):
        self.title = title
        self.version = version
        self.toc_targets = toc_targets  # heading key -> (page number, y) from a previous pass
        self.pages = []
        self.headings = []  # (level, number text, title, key, page number, y)
        self.y = 0.0
        self.new_page()

    # basic drawing
    def new_page(self):
        self.page = Page(len(self.pages) + 1)
        self.pages.append(self.page)
        self.y = PAGE_H - MARGIN_T

    def ensure(self, height):
        if self.y - height < MARGIN_B:
            self.new_page()

    def at_top(self):
        return self.y >= PAGE_H - MARGIN_T - 0.1

    def text(self, x, y, text, style, size, color=INK):
        if style == "c":
            size *= INLINE_CODE_SCALE
        self.page.ops.append("BT /%s %.2f Tf %s 1 0 0 1 %.2f %.2f Tm %s Tj ET" % (
            FONT_RES[style], size, _color(color), x, y,
            pdf_literal(encode(text)).decode("latin-1")))

    def rect(self, x, y, w, h, fill=None, stroke=None, line_width=0.5):
        ops = []
        if fill:
            ops.append(_color(fill))
        if stroke:
            ops.append(_color(stroke, True) + " %.2f w" % line_width)
        paint = "B" if fill and stroke else ("f" if fill else "S")
        ops.append("%.2f %.2f %.2f %.2f re %s" % (x, y, w, h, paint))
        self.page.ops.append(" ".join(ops))

    def hline(self, x1, x2, y, color=RULE, line_width=0.5):
        self.page.ops.append("%s %.2f w %.2f %.2f m %.2f %.2f l S" % (
            _color(color, True), line_width, x1, y, x2, y))

    def draw_line(self, x, y, words, size, color=INK):
        space = text_width(" ", "r", size)
        for n, word in enumerate(words):
            if n:
                x += space
            for text, style in word:
                self.text(x, y, text, style, size, CODE_INK if style == "c" else color)
                x += text_width(text, style, size)

    # blocks
    def paragraph(self, runs, x=MARGIN_L, width=TEXT_W, size=BODY_SIZE, lead=BODY_LEAD,
                  after=6.0):
        for line in wrap(runs, width, size):
            self.ensure(lead)
            self.y -= lead
            self.draw_line(x, self.y + (lead - size) * 0.55, line, size)
        self.y -= after

    def heading(self, level, number, title):
        key = f"{number} {title}"
        if level == 1:
            if not self.at_top():
                self.new_page()
            size = 19.0
            self.y -= size + 4
            top = self.y
            self.text(MARGIN_L, self.y, f"{number}  {title}", "b", size, ACCENT)
            self.y -= 9
            self.hline(MARGIN_L, PAGE_W - MARGIN_R, self.y, ACCENT, 1.2)
            self.y -= 12
        else:
            size = 13.0 if level == 2 else 11.0
            before = 12.0 if level == 2 else 8.0
            self.ensure(before + size + 4 * BODY_LEAD)  # keep a heading with what follows
            if not self.at_top():
                self.y -= before
            self.y -= size
            top = self.y
            label = f"{number}  {title}" if level == 2 else title
            self.text(MARGIN_L, self.y, label, "b", size, ACCENT)
            self.y -= 6
        self.headings.append((level, number, title, key, self.page.number, top + size))

    def bullet_list(self, items):
        for level, marker, text in items:
            indent = MARGIN_L + 6 + level * 16
            text_x = indent + 13
            runs = parse_inline(text)
            lines = wrap(runs, PAGE_W - MARGIN_R - text_x, BODY_SIZE)
            for n, line in enumerate(lines):
                self.ensure(BODY_LEAD)
                self.y -= BODY_LEAD
                base = self.y + (BODY_LEAD - BODY_SIZE) * 0.55
                if n == 0:
                    if marker is None:
                        self.text(indent + 1, base, "\u2022", "r", BODY_SIZE, ACCENT)
                    else:
                        w = text_width(marker, "r", BODY_SIZE)
                        self.text(text_x - 4 - w, base, marker, "r", BODY_SIZE, ACCENT)
                self.draw_line(text_x, base, line, BODY_SIZE)
            self.y -= 2.5
        self.y -= 4

    def code_block(self, code):
        char_w = 600 * CODE_SIZE / 1000.0
        pad = 6.0
        per_line = max(10, int((TEXT_W - 2 * pad) / char_w))
        lines = []
        for raw in code:
            raw = raw.expandtabs(4)
            while len(raw) > per_line:  # hard wrap; continuation lines are indented
                lines.append(raw[:per_line])
                raw = "  " + raw[per_line:]
            lines.append(raw)
        self.y -= 2
        while lines:
            self.ensure(CODE_LEAD + 2 * pad)
            fit = max(1, int((self.y - MARGIN_B - 2 * pad) // CODE_LEAD))
            chunk, lines = lines[:fit], lines[fit:]
            height = len(chunk) * CODE_LEAD + 2 * pad
            self.rect(MARGIN_L, self.y - height, TEXT_W, height, fill=CODE_BG, stroke=RULE)
            y = self.y - pad
            for line in chunk:
                y -= CODE_LEAD
                self.page.ops.append("BT /F5 %.2f Tf %s 1 0 0 1 %.2f %.2f Tm %s Tj ET" % (
                    CODE_SIZE, _color(INK), MARGIN_L + pad, y + 2.4,
                    pdf_literal(encode(line)).decode("latin-1")))
            self.y -= height
            if lines:
                self.new_page()
        self.y -= 8

    def table(self, header, rows):
        pad = 4.0
        ncols = len(header)
        cells = [[parse_inline(c, bold=(r == 0)) for c in row]
                 for r, row in enumerate([header] + rows)]
        natural = [0.0] * ncols
        minimum = [0.0] * ncols
        for row in cells:
            for c, runs in enumerate(row):
                words = to_words(runs)
                natural[c] = max(natural[c], sum(word_width(w, TABLE_SIZE) for w in words)
                                 + text_width(" ", "r", TABLE_SIZE) * max(0, len(words) - 1))
                minimum[c] = max([minimum[c]] + [word_width(w, TABLE_SIZE) for w in words])
        room = TEXT_W - 2 * pad * ncols
        natural = [max(n, 12.0) for n in natural]
        minimum = [min(max(m, 12.0), 0.4 * room) for m in minimum]
        if sum(natural) <= room:
            widths = [n * room / sum(natural) for n in natural]
        else:
            # Narrow columns (a port, a menu name) keep their text on one line; the wide ones
            # share what is left in proportion to their length, never below their longest word.
            widths = [None] * ncols
            left, open_cols = room, list(range(ncols))
            while True:
                fair = left / len(open_cols)
                fixed = [c for c in open_cols if natural[c] <= fair]
                if not fixed or len(fixed) == len(open_cols):
                    break
                for c in fixed:
                    widths[c] = natural[c]
                    left -= natural[c]
                open_cols = [c for c in open_cols if c not in fixed]
            total = sum(natural[c] for c in open_cols)
            for c in open_cols:
                widths[c] = max(minimum[c], left * natural[c] / total)
            if sum(widths) > room:  # longest words did not fit: shrink everything evenly
                widths = [w * room / sum(widths) for w in widths]
        wrapped = [[wrap(runs, widths[c], TABLE_SIZE) for c, runs in enumerate(row)]
                   for row in cells]

        def draw_row(row_lines, header_row):
            height = max(len(l) for l in row_lines) * TABLE_LEAD + 2 * pad - 2
            x = MARGIN_L
            for c, lines in enumerate(row_lines):
                w = widths[c] + 2 * pad
                self.rect(x, self.y - height, w, height, fill=HEAD_BG if header_row else None,
                          stroke=RULE)
                y = self.y - pad + 1
                for line in lines:
                    y -= TABLE_LEAD
                    self.draw_line(x + pad, y + 2.6, line, TABLE_SIZE)
                x += w
            self.y -= height

        self.y -= 2
        head_h = max(len(l) for l in wrapped[0]) * TABLE_LEAD + 2 * pad
        self.ensure(head_h + TABLE_LEAD * 2 + 2 * pad)
        draw_row(wrapped[0], True)
        for row_lines in wrapped[1:]:
            height = max(len(l) for l in row_lines) * TABLE_LEAD + 2 * pad
            if self.y - height < MARGIN_B:
                self.new_page()
                draw_row(wrapped[0], True)  # repeat the header on the new page
            draw_row(row_lines, False)
        self.y -= 10

    # front matter and footers
    def front_matter(self, toc):
        self.y -= 70
        self.text(MARGIN_L, self.y, self.title, "b", 40, ACCENT)
        self.y -= 30
        self.text(MARGIN_L, self.y, "User Guide", "r", 18, INK)
        if self.version:
            self.y -= 20
            self.text(MARGIN_L, self.y, f"Version {self.version}", "r", 11, INK)
        self.y -= 16
        self.hline(MARGIN_L, PAGE_W - MARGIN_R, self.y, ACCENT, 1.2)
        self.y -= 34
        self.text(MARGIN_L, self.y, "Contents", "b", 14, ACCENT)
        self.y -= 10
        for level, number, title, key in toc:
            lead = 17.0 if level == 1 else 13.5
            self.ensure(lead)
            self.y -= lead
            style = "b" if level == 1 else "r"
            x = MARGIN_L + (0 if level == 1 else 18)
            label = f"{number}  {title}"
            self.text(x, self.y, label, style, BODY_SIZE)
            target = self.toc_targets.get(key)
            page_text = str(target[0]) if target else "0"
            pw = text_width(page_text, style, BODY_SIZE)
            right = PAGE_W - MARGIN_R
            self.text(right - pw, self.y, page_text, style, BODY_SIZE)
            # dot leader between the title and the page number
            start = x + text_width(label, style, BODY_SIZE) + 6
            dot = text_width(". ", "r", BODY_SIZE)
            count = int((right - pw - 6 - start) / dot)
            if count > 0:
                self.text(right - pw - 6 - count * dot, self.y, ". " * count, "r", BODY_SIZE,
                          RULE)
            if target:
                self.page.links.append(((x, self.y - 3, right, self.y + BODY_SIZE), key))

    def footers(self):
        total = len(self.pages)
        for page in self.pages:
            if page.number == 1:
                continue
            y = MARGIN_B - 30
            page.ops.append("%s 0.5 w %.2f %.2f m %.2f %.2f l S" % (
                _color(RULE, True), MARGIN_L, y + 12, PAGE_W - MARGIN_R, y + 12))
            label = f"{self.title} User Guide"
            number = f"Page {page.number} of {total}"
            for text, x in ((label, MARGIN_L),
                            (number, PAGE_W - MARGIN_R - text_width(number, "r", 8.5))):
                page.ops.append("BT /F1 8.5 Tf %s 1 0 0 1 %.2f %.2f Tm %s Tj ET" % (
                    _color(RULE), x, y, pdf_literal(encode(text)).decode("latin-1")))


def number_headings(chapters):
    """Gives chapter and section numbers; returns the numbered block lists and the contents."""
    numbered, toc = [], []
    ch = sec = 0
    for blocks in chapters:
        out = []
        for block in blocks:
            if block[0] == "heading":
                level, title = block[1], block[2]
                if level == 1:
                    ch, sec = ch + 1, 0
                    number = str(ch)
                elif level == 2:
                    sec += 1
                    number = f"{ch}.{sec}"
                else:
                    number = f"{ch}.{sec}.x"
                if level == 1 and ch == 0:
                    raise SystemExit("a chapter must start with a '#' heading")
                if level <= 2:
                    toc.append((level, number, title, f"{number} {title}"))
                out.append(("heading", level, title, number))
            else:
                out.append(block)
        numbered.append(out)
    return numbered, toc


def lay_out(chapters, toc, title, version, toc_targets):
    layout = Layout(title, version, toc_targets)
    layout.front_matter(toc)
    for blocks in chapters:
        for block in blocks:
            kind = block[0]
            if kind == "heading":
                _, level, text, number = block
                layout.heading(level, number if level < 3 else "", text)
            elif kind == "para":
                layout.paragraph(parse_inline(block[1]))
            elif kind == "list":
                layout.bullet_list(block[1])
            elif kind == "code":
                layout.code_block(block[1])
            elif kind == "table":
                layout.table(block[1], block[2])
    layout.footers()
    return layout


# --- PDF file -----------------------------------------------------------------------------------
class PdfWriter:
    def __init__(self):
        self.objects = []  # bytes bodies; object number = index + 1

    def reserve(self):
        self.objects.append(None)
        return len(self.objects)

    def set(self, num, body):
        self.objects[num - 1] = body if isinstance(body, bytes) else body.encode("latin-1")

    def add(self, body):
        num = self.reserve()
        self.set(num, body)
        return num

    def stream(self, data):
        packed = zlib.compress(data, 9)
        return self.add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(packed)
                        + packed + b"\nendstream")

    def serialize(self, root, info):
        out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for num, body in enumerate(self.objects, 1):
            if body is None:
                raise ValueError(f"object {num} was reserved but never written")
            offsets.append(len(out))
            out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(self.objects) + 1)
        for off in offsets:
            out += b"%010d 00000 n \n" % off
        out += (b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n"
                % (len(self.objects) + 1, root, info, xref))
        return bytes(out)


def write_pdf(layout, out_path):
    pdf = PdfWriter()
    fonts = {res: pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /%s "
                          "/Encoding /WinAnsiEncoding >>" % base) for res, base in BASE_FONTS}
    font_dict = " ".join("/%s %d 0 R" % (res, num) for res, num in fonts.items())
    pages_num = pdf.reserve()
    page_nums = [pdf.reserve() for _ in layout.pages]

    targets = {key: (page_no, y) for _, _, _, key, page_no, y in layout.headings}

    def dest(key):
        page_no, y = targets[key]
        return "[%d 0 R /XYZ null %.2f null]" % (page_nums[page_no - 1], y + 8)

    for page, num in zip(layout.pages, page_nums):
        content = pdf.stream("\n".join(page.ops).encode("latin-1"))
        annots = [pdf.add("<< /Type /Annot /Subtype /Link /Rect [%.2f %.2f %.2f %.2f] "
                          "/Border [0 0 0] /Dest %s >>" % (*rect, dest(key)))
                  for rect, key in page.links]
        annot_text = (" /Annots [%s]" % " ".join("%d 0 R" % a for a in annots)) if annots else ""
        pdf.set(num, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %.2f %.2f] "
                "/Resources << /Font << %s >> >> /Contents %d 0 R%s >>"
                % (pages_num, PAGE_W, PAGE_H, font_dict, content, annot_text))
    pdf.set(pages_num, "<< /Type /Pages /Kids [%s] /Count %d >>"
            % (" ".join("%d 0 R" % n for n in page_nums), len(page_nums)))

    # Outline (bookmarks): chapters with their sections beneath.
    tree = []
    for level, number, title, key, _, _ in layout.headings:
        if level == 1:
            tree.append((f"{number}  {title}", key, []))
        elif level == 2 and tree:
            tree[-1][2].append((f"{number}  {title}", key, []))
    outline_root = pdf.reserve()

    def add_items(items, parent):
        nums = [pdf.reserve() for _ in items]
        for i, ((label, key, children), num) in enumerate(zip(items, nums)):
            parts = [b"<< /Title " + pdf_text_string(label),
                     b" /Parent %d 0 R /Dest %s" % (parent, dest(key).encode("latin-1"))]
            if i > 0:
                parts.append(b" /Prev %d 0 R" % nums[i - 1])
            if i + 1 < len(nums):
                parts.append(b" /Next %d 0 R" % nums[i + 1])
            if children:
                first, last = add_items(children, num)
                parts.append(b" /First %d 0 R /Last %d 0 R /Count -%d" % (
                    first, last, len(children)))
            parts.append(b" >>")
            pdf.set(num, b"".join(parts))
        return nums[0], nums[-1]

    if tree:
        first, last = add_items(tree, outline_root)
        pdf.set(outline_root, "<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>"
                % (first, last, len(tree)))
    else:
        pdf.set(outline_root, "<< /Type /Outlines /Count 0 >>")
    root = pdf.add("<< /Type /Catalog /Pages %d 0 R /Outlines %d 0 R /PageMode /UseOutlines >>"
                   % (pages_num, outline_root))
    info = pdf.add(b"<< /Title " + pdf_text_string(f"{layout.title} User Guide")
                   + b" /Producer (scripts/build_docs.py) >>")
    out_path.parent.mkdir(parents=True, exist_ok=True)
    out_path.write_bytes(pdf.serialize(root, info))


def project_version():
    """The version from the top-level CMakeLists.txt, written as the program shows it (v1.2.6)."""
    try:
        text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    except OSError:
        return ""
    m = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", text)
    return f"v{m.group(1)}" if m else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--docs", type=Path, default=ROOT / "docs")
    parser.add_argument("--out", type=Path, default=ROOT / "resources" / "doc" / "Tavrin.pdf")
    args = parser.parse_args()

    files = [args.docs / n for n in CHAPTER_ORDER if (args.docs / n).is_file()]
    files += sorted(p for p in args.docs.glob("*.md")
                    if p.name not in CHAPTER_ORDER and p.name.lower() != "readme.md")
    if not files:
        raise SystemExit(f"no Markdown files in {args.docs}")
    chapters = [parse_markdown(p.read_text(encoding="utf-8"), p.name) for p in files]
    chapters, toc = number_headings(chapters)

    # Two passes: the first finds the page of every heading, the second prints those numbers in
    # the contents. The contents take the same room both times, so the pages do not move.
    first = lay_out(chapters, toc, "Tavrin", project_version(), {})
    targets = {key: (page_no, y) for _, _, _, key, page_no, y in first.headings}
    final = lay_out(chapters, toc, "Tavrin", project_version(), targets)
    if [h[4] for h in final.headings] != [h[4] for h in first.headings]:
        raise SystemExit("page numbers moved between passes")
    write_pdf(final, args.out)
    print(f"wrote {args.out} ({len(final.pages)} pages from {len(files)} files)")


if __name__ == "__main__":
    main()
