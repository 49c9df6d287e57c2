#!/usr/bin/python3
"""Each object of the panel library is compiled once and linked once into
each program: reads the link commands of a configured and built tree
(Makefiles: CMakeFiles/*/link.txt; Ninja: build.ninja) and fails when a
program or library names an object file or archive twice, or links both the
core archive and the installed one, or when a panel source is compiled
more than once (an object of it named by two targets' commands).

    link_once_check.py BUILD_DIR
"""
import os
import re
import sys

PANEL_OBJECTS = ("protocol.cpp.o", "draw.cpp.o", "sine_table.cpp.o", "link_posix.cpp.o")


def link_lines(build):
    """(name, is_archive, [tokens]) for every link and archive command."""
    ninja = os.path.join(build, "build.ninja")
    if os.path.exists(ninja):
        # Long statements go on over "$" line ends.
        text = re.sub(r"\$\n *", " ", open(ninja).read())
        for m in re.finditer(r"^build (.*?): (\w*LINKER\w*) ([^|\n]*)(?:\|[^\n]*)?\n((?:  .*\n)*)", text, re.M):
            tokens = m.group(3).split()
            for var in m.group(4).splitlines():
                if var.strip().startswith("LINK_LIBRARIES ="):
                    tokens += var.split("=", 1)[1].split()
            # Paths are relative to the build tree's top.
            yield build, "STATIC_LIBRARY" in m.group(2), tokens
        return
    for root, _, files in os.walk(build):
        if "link.txt" in files:
            for line in open(os.path.join(root, "link.txt")):
                words = line.split()
                if words:
                    # Archive creation and indexing: ar qc, ranlib.
                    # Run from the directory that holds CMakeFiles/<target>.dir.
                    yield (os.path.dirname(os.path.dirname(root)),
                           os.path.basename(words[0]).endswith(("ar", "ranlib")), words)


def main():
    build = sys.argv[1]
    faults = []
    checked = 0
    compiled = {}
    for name, is_archive, tokens in link_lines(build):
        # Only what this tree builds: system libraries (GoogleTest's two
        # archives, say) are named as their packages arrange.
        parts = [t for t in tokens if t.endswith((".o", ".a", ".obj")) and not t.startswith("/usr/")]
        for part in parts:
            if os.path.basename(part) in PANEL_OBJECTS:
                compiled.setdefault(os.path.basename(part), set()).add(os.path.normpath(os.path.join(name, part)))
        if is_archive:
            continue
        seen = set()
        for part in parts:
            if part in seen:
                faults.append("a command in %s names %s twice" % (name, part))
            seen.add(part)
        bases = {os.path.basename(p) for p in parts}
        if "libpanel_core.a" in bases and "libbrellpanel.a" in bases:
            faults.append("a command in %s links the panel core twice (libpanel_core.a and libbrellpanel.a)" % name)
        checked += 1
    for f, where in sorted(compiled.items()):
        if len(where) > 1:
            faults.append("%s built %d times: %s" % (f, len(where), ", ".join(sorted(where))))
    if checked == 0:
        faults.append("no link commands found under %s" % build)
    for fault in faults:
        print("FAIL:", fault)
    if not faults:
        print("link once: %d link commands, each object and archive named once" % checked)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
