#!/usr/bin/env python3
"""Fails on an include that goes against the layering the README describes, on a header include
circle, and on a call circle: two modules (a header with its .cpp files) that include each other,
directly or around a longer loop. Run from anywhere; reads the source tree it sits in."""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Bottom to top; a folder may include itself and the folders it names.
ALLOWED = {
    "core": set(),
    "postprocessors": {"core"},
    "engine": {"core", "postprocessors"},
    "scripts": {"core", "postprocessors", "engine"},
    "gui_base": {"core"},
    "ui": {"core", "gui_base"},
    "scene": {"core", "gui_base", "ui"},
    "document": {"core", "gui_base", "scene"},
    "units": {"core", "postprocessors", "engine", "gui_base", "ui", "scene", "document"},
    "window": {"core", "postprocessors", "engine", "gui_base", "ui", "scene", "document", "units"},
    "app": {"core", "postprocessors", "engine", "gui_base", "ui", "scene", "document", "units", "window"},
}
FOLDERS = list(ALLOWED)

# The document, and a unit's header, name from the widgets and the scene only the scene's GL-free
# records: widgets and the view stay in the units' .cpp files, so the document and a unit's users
# don't compile them.
SCENE_STATE = re.compile(r"^scene/scene_(state|types)\.h$")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources():
    for folder in FOLDERS:
        for path in sorted((ROOT / folder).glob("*")):
            if path.suffix in (".h", ".cpp", ".inc"):
                yield folder, path


CLASS_DECL = re.compile(r"^\s*(?:class|struct)\s+(\w+)\b[^;]*$", re.M)
METHOD_DEF = re.compile(r"^[^\s#/].*?\b(\w+)::~?\w+\(", re.M)


def module_of(folder, path, text, owners):
    """A header is its own module; a .cpp belongs to the header of its stem, else to the header
    that declares the class whose members it defines most, else to itself."""
    stem = path.stem
    if path.suffix == ".h" or (path.parent / (stem + ".h")).exists():
        return f"{folder}/{stem}"
    counts = {}
    for name in METHOD_DEF.findall(text):
        header = owners.get((folder, name))
        if header:
            counts[header] = counts.get(header, 0) + 1
    if counts:
        return max(sorted(counts), key=lambda h: counts[h])
    return f"{folder}/{stem}"


def cycles(graph):
    """Strongly connected groups of more than one node (Tarjan, iterative)."""
    index, low, on, stack, groups, counter = {}, {}, set(), [], [], [0]
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on.add(root)
        while work:
            node, it = work[-1]
            nxt = next(it, None)
            if nxt is not None:
                if nxt not in graph:
                    continue
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                elif nxt in on:
                    low[node] = min(low[node], index[nxt])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return groups


def main():
    problems = []
    header_graph = {}
    module_graph = {}
    owners = {}
    for folder in FOLDERS:
        for header in sorted((ROOT / folder).glob("*.h")):
            for name in CLASS_DECL.findall(header.read_text(encoding="utf-8", errors="replace")):
                owners.setdefault((folder, name), f"{folder}/{header.stem}")
    for folder, path in sources():
        rel = path.relative_to(ROOT).as_posix()
        text = path.read_text(encoding="utf-8", errors="replace")
        targets = INCLUDE.findall(text)
        module = module_of(folder, path, text, owners)
        module_graph.setdefault(module, set())
        for target in targets:
            top = target.split("/", 1)[0]
            if top not in ALLOWED:
                continue
            if top != folder and top not in ALLOWED[folder]:
                problems.append(f"{rel}: includes {target} ({folder}/ may not include {top}/)")
            if ((folder == "document" or (folder == "units" and path.suffix == ".h")) and top in ("ui", "scene")
                    and not SCENE_STATE.match(target)):
                problems.append(f"{rel}: includes {target} (names from widgets and scene only the scene's records)")
            if not (target.endswith(".h") and (ROOT / target).exists()):
                continue
            if path.suffix == ".h":
                header_graph.setdefault(rel, set()).add(target)
            if target[:-2] != module:
                module_graph[module].add(target[:-2])

    for group in cycles(header_graph):
        problems.append("include circle: " + " -> ".join(group))
    for group in cycles(module_graph):
        pairs = [f"{a} <-> {b}" for a in group for b in group if a < b and b in module_graph[a] and a in module_graph[b]]
        problems.append("call circle among " + ", ".join(group) + (": " + "; ".join(pairs) if pairs else ""))

    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} layering problem(s); see the README's layout section", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
