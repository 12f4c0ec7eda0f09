#!/usr/bin/env python3
"""Keeps docs/ARCHITECTURE.md true: its layer table must name every folder of src/ that holds
code, with the library CMakeLists.txt builds for it (which must list every file of the folder),
the layers that library links, and a main header that opens with the folder's own lines."""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
src = os.path.join(root, "src")
faults = []

# The table: | `src/<folder>/` | library | may use | main header |
rows = {}
doc = open(os.path.join(root, "docs", "ARCHITECTURE.md"), encoding="utf-8").read()
for line in doc.splitlines():
    m = re.match(r"\|\s*`src/([a-z0-9_/]+)/`\s*\|\s*([a-z0-9_]+)\s*\|([^|]*)\|\s*([^|\s]+)\s*\|", line)
    if m:
        uses = {u.strip() for u in m.group(3).split(",") if u.strip() and "(" not in u}
        rows[m.group(1)] = (m.group(2), uses, m.group(4))

folders = set()
for d, _, files in os.walk(src):
    if any(f.endswith((".cpp", ".hpp")) for f in files):
        rel = os.path.relpath(d, src)
        if rel != ".":
            folders.add(rel.replace(os.sep, "/"))

for f in sorted(folders - rows.keys()):
    faults.append(f"src/{f}/ holds code but has no row in docs/ARCHITECTURE.md")
for f in sorted(rows.keys() - folders):
    faults.append(f"docs/ARCHITECTURE.md names src/{f}/, which holds no code")

# CMakeLists.txt: tcm_layer(<library> <folder> FILES ... USES ...)
cmake = open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8").read()
layers = {}
for m in re.finditer(r"^tcm_layer\((\w+)\s+([a-z0-9_/]+)(.*?)\)\s*$", cmake, re.S | re.M):
    uses = re.search(r"\bUSES\b(.*)", m.group(3), re.S)
    libs = set(re.findall(r"\btcm_\w+", uses.group(1))) if uses else set()
    listed = re.search(r"\bFILES\b(.*?)(\bUSES\b|$)", m.group(3), re.S)
    names = set(listed.group(1).split()) if listed else set()
    layers[m.group(2)] = (m.group(1), libs, names)
folder_of = {lib: folder for folder, (lib, _, _) in layers.items()}

for folder, (lib, uses, header) in sorted(rows.items()):
    if folder not in layers:
        faults.append(f"src/{folder}/ has no tcm_layer in CMakeLists.txt")
        continue
    built, links, names = layers[folder]
    here = {f for f in os.listdir(os.path.join(src, folder)) if f.endswith((".cpp", ".hpp"))}
    for f in sorted(here - names):
        faults.append(f"src/{folder}/{f} is not in the FILES of {built} in CMakeLists.txt")
    if built != lib:
        faults.append(f"src/{folder}/: the table says {lib}, CMakeLists.txt builds {built}")
    linked = {folder_of.get(l, l) for l in links}
    if linked != uses:
        faults.append(f"src/{folder}/: the table says it may use {sorted(uses)}, "
                      f"CMakeLists.txt links {sorted(linked)}")
    path = os.path.join(src, header)
    if not os.path.isfile(path):
        faults.append(f"src/{folder}/: no main header {header}")
        continue
    lines = open(path, encoding="utf-8").read().splitlines()
    opening = lines[1] if len(lines) > 1 else ""
    if not opening.startswith(f"// {folder}/:"):
        faults.append(f"{header} does not open with '// {folder}/: ...' on how the folder's pieces meet")

for f in faults:
    print(f)
sys.exit(1 if faults else 0)
