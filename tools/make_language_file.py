#!/usr/bin/env python3
"""Build a Quarvel language file (.qvg) from a text table.

Usage: make_language_file.py TABLE.txt OUTPUT.qvg

The table is UTF-8 text, one setting or text a line. Blank lines and lines whose
first non-blank character is '#' are skipped.

    language = Deutsch                  the language name (at most 33 bytes)
    codepage = cp1252                   code page of the texts in the file
                                        (any Python codec name; default cp1252,
                                        utf-8 allowed)
    font = Tahoma, -11, 400, 1, 0       dialog font: face, height, weight,
                                        character set, pitch and family; an
                                        empty face, 0 height, weight and pitch
                                        and character set 1 leave the dialog's
                                        own font alone (the default)
    string 61446 = text                 string-table entry 61446
    dialog 102 caption = text           caption of dialog 102
    dialog 102 1001 = text              control 1001 of dialog 102
    menu 228 32838 = text               command 32838 of menu 228
    menu 228 -1 = text                  first pop-up of menu 228 (-2 the second...)

A text is everything after the first '=' with the spaces around it removed. To
keep leading or trailing spaces, or to write an empty text, put the text in
double quotes: `string 65073 = " Error writing file '%s'"`. Inside a text,
\\n, \\t, \\" and \\\\ stand for a line break, a tab, a quote and a backslash.

Entries and items are written in the order of the table (a look-up walks them in
file order, so put frequent texts first). All three sections are always written,
empty where the table has no text of that kind, so that a reader never finds a
section missing.
"""

import codecs
import struct
import sys

SIGNATURE = b"Quarvel Language File v1.0"
HEADER_SIZE = 256
MENUS, DIALOGS, STRINGS = 1, 2, 3


class TableError(Exception):
    pass


def unescape(text, where):
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        text = text[1:-1]
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text):
                raise TableError(f"{where}: a backslash ends the text")
            nxt = text[i + 1]
            mapped = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}.get(nxt)
            if mapped is None:
                raise TableError(f"{where}: unknown escape \\{nxt}")
            out.append(mapped)
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def number(word, where):
    try:
        value = int(word)
    except ValueError:
        raise TableError(f"{where}: '{word}' is not a number") from None
    if not -(2**31) <= value < 2**31:
        raise TableError(f"{where}: {value} does not fit 32 bits")
    return value


class Table:
    def __init__(self):
        self.language = ("English", "language")
        self.codepage = "cp1252"
        self.font = ("", 0, 0, 1, 0)
        # kind -> {entry number: {"caption": str or None, "items": {number: str}}}
        self.sections = {MENUS: {}, DIALOGS: {}, STRINGS: {}}

    def entry(self, kind, num):
        return self.sections[kind].setdefault(num, {"caption": None, "items": {}})

    def add_item(self, kind, num, item, text, where):
        items = self.entry(kind, num)["items"]
        if item in items:
            raise TableError(f"{where}: item {item} given twice")
        items[item] = (text, where)


def parse(lines, name="table"):
    table = Table()
    for lineno, line in enumerate(lines, 1):
        where = f"{name}:{lineno}"
        if isinstance(line, bytes):
            try:
                line = line.decode("utf-8")
            except UnicodeDecodeError:
                raise TableError(f"{where}: the line is not UTF-8") from None
        if lineno == 1:
            line = line.lstrip("\ufeff")  # a byte order mark
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        if "=" not in stripped:
            raise TableError(f"{where}: expected 'key = value'")
        key, value = stripped.split("=", 1)
        words = key.split()
        value = value.strip()
        if words == ["language"]:
            table.language = (unescape(value, where), where)
        elif words == ["codepage"]:
            check_codepage(value, where)
            table.codepage = value
        elif words == ["font"]:
            fields = [f.strip() for f in value.split(",")]
            if len(fields) != 5:
                raise TableError(f"{where}: font needs face, height, weight, charset, pitch")
            face = fields[0]
            height, weight, charset, pitch = (number(f, where) for f in fields[1:])
            if not (0 <= charset <= 255 and 0 <= pitch <= 255):
                raise TableError(f"{where}: charset and pitch are bytes")
            table.font = (face, height, weight, charset, pitch)
        elif len(words) == 2 and words[0] == "string":
            table.add_item(STRINGS, 0, number(words[1], where), unescape(value, where), where)
        elif len(words) == 3 and words[0] == "dialog" and words[2] == "caption":
            entry = table.entry(DIALOGS, number(words[1], where))
            if entry["caption"] is not None:
                raise TableError(f"{where}: caption given twice")
            entry["caption"] = (unescape(value, where), where)
        elif len(words) == 3 and words[0] in ("dialog", "menu"):
            kind = DIALOGS if words[0] == "dialog" else MENUS
            table.add_item(kind, number(words[1], where), number(words[2], where),
                           unescape(value, where), where)
        else:
            raise TableError(f"{where}: unknown line '{key.strip()}'")
    return table


# The Windows character set of each code page, which the program reads texts by.
CHARSETS = {"cp1250": 238, "cp1251": 204, "cp1253": 161, "cp1254": 162, "cp1255": 177,
            "cp1256": 178, "cp1257": 186, "cp1258": 163, "cp874": 222, "cp932": 128,
            "shift_jis": 128, "cp936": 134, "gbk": 134, "gb2312": 134, "cp950": 136,
            "big5": 136, "cp949": 129, "euc_kr": 129}


def codepage_charset(codepage):
    """The character set the code page needs; None for cp1252 and UTF-8, which need none."""
    try:
        name = codecs.lookup(codepage).name.replace("-", "_")
    except LookupError:
        return None
    for known, charset in CHARSETS.items():
        if codecs.lookup(known).name.replace("-", "_") == name:
            return charset
    return None


def same_codec(a, b):
    return codecs.lookup(a).name == codecs.lookup(b).name


def check_codepage(codepage, where):
    """Only the code pages the program reads texts in: UTF-8, cp1252 and those of CHARSETS."""
    try:
        codecs.lookup(codepage)
    except LookupError:
        raise TableError(f"{where}: unknown code page '{codepage}'") from None
    if not any(same_codec(codepage, known) for known in ["utf-8", "cp1252", *CHARSETS]):
        raise TableError(f"{where}: the program cannot read code page '{codepage}'; use utf-8, "
                         "cp1252 or one of " + ", ".join(CHARSETS))


def encode(text, codepage, what):
    try:
        data = text.encode(codepage)
    except UnicodeEncodeError as e:
        raise TableError(f"{what}: '{text}' cannot be written in {codepage}: {e}") from None
    except LookupError:
        raise TableError(f"unknown code page '{codepage}'") from None
    if b"\0" in data:
        raise TableError(f"{what}: a text may not hold a zero character")
    return data


def fixed(data, size, what):
    if len(data) >= size:
        raise TableError(f"{what}: longer than {size - 1} bytes")
    return data + b"\0" * (size - len(data))


def font_record(font, codepage):
    face, height, weight, charset, pitch = font
    return struct.pack("<iiBB", height, weight, charset, pitch) + fixed(
        encode(face, codepage, "font face"), 34, "font face")


def build(table):
    """The file's bytes for a parsed table."""
    cp = table.codepage
    face, height, weight, charset, pitch = table.font
    needed = codepage_charset(cp)
    if needed is not None:
        if charset == 1:
            charset = needed  # texts are read in the code page of the font's character set
        elif charset != needed:
            raise TableError(f"the font's character set {charset} does not match code page "
                             f"'{cp}' (which needs {needed})")
    elif same_codec(cp, "cp1252") and charset not in (0, 1):
        raise TableError(f"the font's character set {charset} does not match code page 'cp1252' "
                         "(which needs 0, or 1 to leave it alone)")
    font = (face, height, weight, charset, pitch)
    body = bytearray()
    offsets = {}

    def here():
        return HEADER_SIZE + len(body)

    for kind in (MENUS, DIALOGS, STRINGS):
        entries = table.sections[kind]
        offsets[kind] = here()
        first_entry_at = len(body) + 12
        body += struct.pack("<iiii", 0, 0, 0, 0)
        previous_next_at = first_entry_at
        for num, entry in entries.items():
            caption = b""
            if entry["caption"] is not None:
                text, where = entry["caption"]
                caption = encode(text, cp, where)
            struct.pack_into("<i", body, previous_next_at, here())
            entry_at = len(body)
            body += struct.pack("<iiiiiii", kind, num, len(entry["items"]), len(caption), 0, 0, 0)
            body += caption
            previous_next_at = entry_at + 24
            item_link_at = entry_at + 16
            for item, (text, where) in entry["items"].items():
                data = encode(text, cp, where)
                struct.pack_into("<i", body, item_link_at, here())
                item_at = len(body)
                body += struct.pack("<iiiii", 0, item, len(data), 0, 0)
                body += data
                item_link_at = item_at + 16
            if here() >= 2**31:
                raise TableError("the file would pass 2 GiB")

    header = bytearray(HEADER_SIZE)
    header[0:30] = fixed(SIGNATURE, 30, "signature")
    language, where = table.language
    header[30:64] = fixed(encode(language, cp, where), 34, f"{where}: language name")
    neutral = ("", 0, 0, 1, 0)
    header[68:112] = font_record(neutral, cp)
    header[112:156] = font_record(font, cp)
    header[156:200] = font_record(neutral, cp)
    struct.pack_into("<iiii", header, 200, offsets[MENUS], offsets[DIALOGS], offsets[STRINGS], 0)
    return bytes(header + body)


def main(argv):
    if len(argv) != 3:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            table = parse(f, argv[1])
        data = build(table)
    except (OSError, UnicodeDecodeError, TableError) as e:
        print(f"make_language_file: {e}", file=sys.stderr)
        return 1
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
