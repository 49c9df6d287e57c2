#!/usr/bin/python3
"""The documents hold together: every document in docs/ is linked from the
README, and every relative link in the README and docs/ leads to a file that
exists and, where it names a heading (#anchor), to a heading there, with the
anchors GitHub makes (lower case, punctuation dropped, spaces as '-').

    doc_links_test.py SOURCE_DIR
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
os.chdir(root)
documents = ["README.md"] + sorted("docs/" + name for name in os.listdir("docs") if name.endswith(".md"))
link = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def text_of(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def outside_code(text):
    """The text without its fenced blocks and inline code."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(path):
    found = set()
    for line in text_of(path).splitlines():
        m = re.match(r"#+ (.*)", line)
        if m:
            slug = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-")
            found.add(slug)
    return found


faults = []
readme_links = set()
for doc in documents:
    for target in link.findall(outside_code(text_of(doc))):
        if re.match(r"[a-z]+:", target):
            continue  # an address elsewhere, not checked here
        path, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
        if doc == "README.md":
            readme_links.add(resolved)
        if not os.path.isfile(resolved):
            faults.append("%s: the link %s leads to no file" % (doc, target))
        elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
            faults.append("%s: the link %s names no heading of %s" % (doc, target, resolved))
for doc in documents[1:]:
    if doc not in readme_links:
        faults.append("README.md does not link to %s" % doc)

if faults:
    print("FAIL:\n  " + "\n  ".join(faults))
    sys.exit(1)
print("documents: %d, every link leads somewhere, each document linked from the README" % len(documents))
