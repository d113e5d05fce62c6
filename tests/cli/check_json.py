#!/usr/bin/env python3
"""Checks quarvel-cli's JSON output with Python's own json module.

  check_json.py project DIR ADDRESS_SECRET PROJECT_SECRET
      DIR holds the outputs of one project: tree.txt (--tree), info.txt (--info),
      tree.json, info.json, both.json (--info --tree), shown.json (--info --tree
      --show-secrets) and download.json (--tree of the download itself).
  check_json.py tree JSON EXPECTED
      JSON is a tree array; each line of EXPECTED describes its node: the address
      and the local path as hex bytes, the status, the reason code (empty for
      none), the reason text and the parent's index (empty for none).

Prints what differs and exits 1, or exits 0.
"""
import json
import re
import sys

LIST_KEYS = {"QV_START_URL", "QV_URL_FILTER", "QV_FILE_EXT"}
problems = []


def check(ok, what):
    if not ok:
        problems.append(what)
    return ok


def load(path):
    # The output must be UTF-8 text: strict decoding, no replacement here.
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"))


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def check_tree_against_text(tree, text):
    lines = [line.split("\t") for line in text.splitlines()]
    if not check(isinstance(tree, list) and len(tree) == len(lines) and tree,
                 "the tree has %d nodes, --tree %d" % (len(tree), len(lines))):
        return
    for i, (node, (status, level, address, path)) in enumerate(zip(tree, lines)):
        where = "node %d (%s)" % (i, address)
        check(node["status"] == status, "%s: status %r, --tree %r" % (where, node["status"], status))
        check((-1 if node["level"] is None else node["level"]) == int(level), where + ": level")
        check(node["address"] == address, "%s: address %r" % (where, node["address"]))
        check(node["localPath"] == path, "%s: local path %r" % (where, node["localPath"]))
        check(type(node["size"]) is int and node["size"] >= 0, where + ": size")
        parent = node["parent"]
        check(parent is None or (type(parent) is int and 0 <= parent < i), where + ": parent")
        if status.startswith("Error - ") or status.startswith("Filtered out - "):
            reason = node.get("reason")
            if check(reason is not None and type(reason["code"]) is int, where + ": no reason"):
                detail = status.split(" - ", 1)[1]
                check(detail in (reason["text"], str(reason["code"])),
                      "%s: reason %r for %r" % (where, reason, status))
        else:
            check("reason" not in node, where + ": a reason without one in the status")


def template_value(text):
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    if re.fullmatch(r"-?\d+\.\d+", text):
        return float(text)
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        return text[1:-1]
    return text


def list_element(key, text):
    if key == "QV_START_URL":
        return template_value(text)
    if key == "QV_URL_FILTER":
        m = re.fullmatch(r'(\d) +(\d+) "(.*)" \t"(.*)" \t"(.*)"', text)
        return m and {"action": "include" if m.group(1) != "0" else "exclude",
                      "protocols": int(m.group(2)), "host": m.group(3), "folder": m.group(4),
                      "file": m.group(5)}
    m = re.fullmatch(r' *(\d+) (\d) "(.*)"(?: (\S+) (\S+))?', text)
    if not m:
        return None
    element = {"group": int(m.group(1)), "state": int(m.group(2)), "extension": m.group(3)}
    if m.group(4):
        for name, size in (("minSize", m.group(4)), ("maxSize", m.group(5))):
            element[name] = None if float(size) == -1 else float(size)
    return element


def check_info_against_text(info, text):
    settings = info["settings"]
    lines = [line.split(" \t\t", 1) for line in text.splitlines() if line.startswith("QV_")]
    keys = [key for key, _ in lines]
    # A list without lines in the text is there, empty.
    extra = {key: settings[key] for key in set(settings) - set(keys)}
    check(set(keys) <= set(settings) and all(k in LIST_KEYS and v == [] for k, v in extra.items()),
          "keys differ: %s" % sorted(set(settings) ^ set(keys)))
    for key, value in lines:
        if key in LIST_KEYS:
            continue
        got = settings.get(key)
        want = template_value(value)
        check(got == want and type(got) is type(want), "%s: %r, --info %r" % (key, got, value))
    for key in LIST_KEYS:
        values = [template_value(v) for k, v in lines if k == key]
        got = settings.get(key)
        if check(isinstance(got, list) and len(got) == len(values), key + ": not the lines"):
            want = [list_element(key, v) for k, v in lines if k == key]
            check(got == want, "%s: %r, --info %r" % (key, got, want))
    stats = info["statistics"]
    for name, label in (("addresses", "Addresses"), ("downloaded", "Downloaded"),
                        ("filteredOut", "Filtered out"), ("failed", "Failed"),
                        ("incomplete", "Incomplete")):
        m = re.search(r"^%s: (\d+)" % label, text, re.M)
        check(m and stats.get(name) == int(m.group(1)), "statistics %s: %r" % (name, stats))
    check(type(stats.get("downloadedBytes")) is int and
          (stats["downloadedBytes"] > 0) == (stats["downloaded"] > 0), "downloadedBytes")


def check_project(folder, address_secret, project_secret):
    tree = load(folder + "/tree.json")
    info = load(folder + "/info.json")
    check_tree_against_text(tree, read_text(folder + "/tree.txt"))
    check_info_against_text(info, read_text(folder + "/info.txt"))
    check(load(folder + "/both.json") == {"info": info, "tree": tree}, "both differs")
    check(load(folder + "/download.json") == tree, "the download's tree differs")
    for name in ("tree.json", "info.json", "both.json", "download.json", "tree.txt", "info.txt"):
        raw = read_text(folder + "/" + name)
        for secret in (address_secret, project_secret):
            check(secret not in raw, "%s shows a password" % name)
    check(info["settings"]["QV_PASSWORD"] == "***", "QV_PASSWORD not masked")
    check(any("bob:***@" in n["address"] for n in tree), "no masked address")
    shown = load(folder + "/shown.json")
    check(shown["info"]["settings"]["QV_PASSWORD"] == project_secret, "--show-secrets: password")
    check(any("bob:%s@" % address_secret in n["address"] for n in shown["tree"]),
          "--show-secrets: address")


def check_built_tree(path, expected_path):
    tree = load(path)
    rows = [line.split("\t") for line in read_text(expected_path).splitlines()]
    if not check(len(tree) == len(rows), "%d nodes, %d expected" % (len(tree), len(rows))):
        return
    for i, (node, (address, local, status, code, reason, parent)) in enumerate(zip(tree, rows)):
        # Valid UTF-8 comes back unchanged; each ill-formed piece as one U+FFFD.
        want = bytes.fromhex(address).decode("utf-8", "replace")
        check(node["address"] == want, "node %d: address %r, want %r" % (i, node["address"], want))
        want = bytes.fromhex(local).decode("utf-8", "replace")
        check(node["localPath"] == want, "node %d: path %r, want %r" % (i, node["localPath"], want))
        check(node["status"] == status, "node %d: status %r" % (i, node["status"]))
        if code:
            check(node.get("reason") == {"code": int(code), "text": reason},
                  "node %d: reason %r, want %s %r" % (i, node.get("reason"), code, reason))
        else:
            check("reason" not in node, "node %d: reason %r" % (i, node.get("reason")))
        check(node["parent"] == (int(parent) if parent else None),
              "node %d: parent %r, want %r" % (i, node["parent"], parent))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "project":
        check_project(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "tree":
        check_built_tree(*sys.argv[2:])
    else:
        print(__doc__)
        return 2
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (ValueError, KeyError, TypeError) as e:  # not JSON, or not the expected shape
        print("%s: %s" % (type(e).__name__, e))
        sys.exit(1)
