#!/usr/bin/env python3
"""Fails on an include that goes against the layering the README describes, or on a header
include circle. Run from anywhere; reads the source tree it sits in."""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FOLDERS = ["core", "postprocessors", "engine", "scripts", "ui", "services", "controllers", "qt_ui"]
DESKTOP = ["ui", "services", "controllers", "qt_ui"]
# The Qt-side modules a widget may use: texts, numbers, the slot guard and the version.
WIDGET_BASE = {"qt_ui/i18n.h", "qt_ui/qt_support.h", "qt_ui/qt_text.h", "qt_ui/version.h"}

# What a unit's header may name from the window's side: the base modules and the scene state.
# Widgets and other units' headers stay in the .cpp files, so a unit's users don't compile them.
UNIT_HEADER_BASE = WIDGET_BASE | {"qt_ui/scene_state.h"}

# The files that may include the window's header: its own construction files and the units that
# still work on the whole window. A unit that receives its collaborators leaves this list.
WINDOW_HEADER = "qt_ui/main_window.h"
WINDOW_USERS = {
    "qt_ui/main.cpp", "qt_ui/main_window.cpp", "qt_ui/main_window_docks.cpp", "qt_ui/main_window_stages.cpp",
    "controllers/history_controller.cpp", "controllers/import_control_road.cpp",
    "controllers/import_control_selection.cpp", "controllers/import_controller.cpp",
    "controllers/mesh_diagnostic_panel.cpp", "controllers/mesh_repair_ui.cpp",
    "controllers/project_controller.cpp", "controllers/slice_controller.cpp", "controllers/slice_controller_output.cpp",
    "controllers/slice_controller_request.cpp", "controllers/slice_controller_results.cpp",
    "controllers/slice_controller_slice.cpp",
    "services/project_serializer.cpp", "services/recovery_service.cpp", "services/report_service.cpp",
    "qt_ui/file_list_handlers.cpp", "qt_ui/forwarders.cpp", "qt_ui/language_switch.cpp",
    "qt_ui/preferences.cpp", "qt_ui/theme.cpp",
    "qt_ui/workspaces.cpp",
}

# folder -> folders it may include (besides itself)
ALLOWED = {
    "core": set(),
    "postprocessors": {"core"},
    "engine": {"core", "postprocessors"},
    "scripts": {"core", "postprocessors", "engine"},
    "ui": {"core"},
    "services": {"core", "engine", "postprocessors", "ui", "controllers", "qt_ui"},
    "controllers": {"core", "engine", "postprocessors", "ui", "services", "qt_ui"},
    "qt_ui": {"core", "engine", "postprocessors", "ui", "services", "controllers"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources():
    for folder in FOLDERS:
        for path in sorted((ROOT / folder).glob("*")):
            if path.suffix in (".h", ".cpp", ".inc"):
                yield folder, path


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))


def main():
    problems = []
    graph = {}
    for folder, path in sources():
        rel = path.relative_to(ROOT).as_posix()
        for target in includes(path):
            top = target.split("/", 1)[0]
            if top not in FOLDERS or top == folder:
                pass
            elif folder == "ui" and target in WIDGET_BASE:
                pass
            elif top not in ALLOWED[folder]:
                problems.append(f"{rel}: includes {target} ({folder}/ may not include {top}/)")
            if target == WINDOW_HEADER and rel not in WINDOW_USERS:
                problems.append(f"{rel}: includes {target} (only the window and the units built on it may)")
            if (path.suffix == ".h" and folder in ("controllers", "services") and top in ("ui", "qt_ui")
                    and target not in UNIT_HEADER_BASE):
                problems.append(f"{rel}: includes {target} (a unit header names only the base modules and the scene state)")
            if path.suffix == ".h" and target.endswith(".h") and (ROOT / target).exists():
                graph.setdefault(rel, []).append(target)

    # Header circles, by depth-first search.
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == 1:
                circle = stack[stack.index(nxt):] + [nxt]
                problems.append("include circle: " + " -> ".join(circle))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)

    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} layering problem(s); see the README's layout section", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
