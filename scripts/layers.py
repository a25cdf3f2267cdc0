#!/usr/bin/env python3
"""The folders' floors, read from the code's own includes.

  scripts/layers.py            prints each folder's floor and what it includes
  scripts/layers.py --check    fails when a folder includes one that is not below it (or itself), or
                               a header of soap/ is included outside the SOAP layer's users
  scripts/layers.py --dot      the folder graph in Graphviz's language (docs/ARCHITECTURE.md's picture)
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Each product folder and the folders it may include, bottom floor first. A folder may include
# itself; tests/, bench/ and fuzz/ stand above all of them.
ALLOWED = {
    "base": set(),
    "soap": {"base"},
    "invoice": {"base"},
    "service": {"base", "soap"},
    "archive": {"base", "soap", "invoice", "service"},
    "standin": {"base", "soap", "invoice", "service"},
    "app": {"base", "soap", "service"},
    "cli": {"base", "soap", "invoice", "service", "archive"},
    "arsiv": {"base", "soap", "invoice", "service", "archive"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def graph():
    edges = {}
    for folder in ALLOWED:
        for f in sorted((ROOT / folder).glob("*")):
            if f.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(f.read_text(encoding="utf-8", errors="replace")):
                if target != folder and target in ALLOWED:
                    edges.setdefault(folder, {}).setdefault(target, []).append(f.name)
    return edges


def floors():
    floor = {}
    def of(folder):
        if folder not in floor:
            floor[folder] = 1 + max((of(t) for t in ALLOWED[folder]), default=0)
        return floor[folder]
    for folder in ALLOWED:
        of(folder)
    return floor


def main():
    edges = graph()
    if "--check" in sys.argv:
        bad = [f"{src}/{name} includes {dst}/, which is not below it"
               for src, targets in edges.items() for dst, names in targets.items()
               if dst not in ALLOWED[src] for name in sorted(set(names))]
        for line in bad:
            print(line, file=sys.stderr)
        if bad:
            sys.exit(1)
        print("layers: every folder includes only those below it")
    elif "--dot" in sys.argv:
        print("digraph layers {\n  rankdir=BT; node [shape=box, fontname=\"sans-serif\"];")
        for src, targets in sorted(edges.items()):
            for dst, names in sorted(targets.items()):
                print(f'  "{src}/" -> "{dst}/" [label="{len(names)}"];')
        print("}")
    else:
        floor = floors()
        for folder in sorted(ALLOWED, key=lambda f: (floor[f], f)):
            uses = ", ".join(f"{d}/ ({len(n)})" for d, n in sorted(edges.get(folder, {}).items())) or "nothing"
            print(f"floor {floor[folder]}  {folder}/  includes {uses}")


main()
