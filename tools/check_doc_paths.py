#!/usr/bin/env python3
"""Checks that every file the README and the docs pages name exists in the repository.

Run from the repository root: python3 tools/check_doc_paths.py [PAGE.md ...] (by default the
README and docs/*.md).
Names are taken from link targets, `code` spans and fenced code blocks. A name with a folder is
looked up from the root (a link from the page's own folder); a bare file name must exist
somewhere in the tree, and one of the platform folders' files in each platform folder. Build outputs, runtime files and placeholders are listed apart.
"""
import os
import glob
import re
import subprocess
import sys

EXTENSIONS = ("cpp", "h", "py", "sh", "md", "txt", "jpg", "png", "gif", "dict", "supp", "cmake",
              "in", "rc", "ttf")
# Made by a build or a run, or outside the repository: not looked for.
GENERATED = re.compile(r"^(\./)?(build[^/]*|recordings|before|after|Pic)[/\\]|^/(dev|proc|tmp)(/|$)"
                       r"|^\$|^Log\.txt$|^frame_|^message-programs|\.exe$|^…|^\.\./")
PLACEHOLDER = re.compile(r"[…<>*]|OUT\.|FRAME\.|PROGRAM|NNNNN|WxH")

tracked = subprocess.run(["git", "ls-files"], capture_output=True, text=True,
                         check=True).stdout.split()
tracked_set = set(tracked)
folders = {os.path.dirname(p) for p in tracked}
folders |= {os.path.dirname(f) for f in list(folders)}
basenames = {}
for path in tracked:
    basenames.setdefault(os.path.basename(path), []).append(path)

def headings(page):
    anchors = set()
    for line in open(page, encoding="utf-8"):
        if line.startswith("#"):
            text = line.lstrip("#").strip().lower()
            text = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
            anchors.add(text)
    return anchors

# The files every platform holds, each in its folder or, for POSIX's files.cpp, in kit/posix: a
# bare mention of one means every platform's form.
PLATFORM_FILES = {"clock.cpp", "files.cpp", "fonts.cpp", "sjis.cpp", "instance.cpp",
                  "process.cpp", "window_system.cpp"}
PLATFORM_FOLDERS = ("kit/linux", "kit/windows", "kit/web")


def platform_file_exists(folder, name):
    return f"{folder}/{name}" in tracked_set or f"kit/posix/{name}" in tracked_set


def looks_like_path(token):
    if re.fullmatch(r"\.\w+", token):
        return False
    if " " in token or "=" in token or ":" in token or token.startswith("-"):
        return False
    if "/" in token:
        return True
    return re.search(r"\.(%s)$" % "|".join(EXTENSIONS), token) is not None

missing, found, skipped = [], [], []
for page in sys.argv[1:] or ["README.md"] + sorted(glob.glob("docs/*.md")):
    text = open(page, encoding="utf-8").read()
    here = os.path.dirname(page)
    # Links and pictures.
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if target.startswith(("http:", "https:")):
            continue
        path, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(here, path)) if path else page
        ok = resolved in tracked_set
        if ok and anchor:
            ok = anchor in headings(resolved)
        (found if ok else missing).append((page, "link " + target))
    # Code spans and fenced blocks.
    tokens = re.findall(r"`([^`\n]+)`", re.sub(r"```.*?```", "", text, flags=re.S))
    for block in re.findall(r"```[a-z]*\n(.*?)```", text, flags=re.S):
        tokens += block.split()
    for span in tokens:
        for token in span.replace(",", " ").replace("(", " ").replace(")", " ").split():
            token = token.strip("'\";:").rstrip(".")
            if not looks_like_path(token):
                continue
            if GENERATED.search(token) or PLACEHOLDER.search(token):
                skipped.append((page, token))
                continue
            name = token[2:] if token.startswith("./") else token
            name = name.rstrip("/")
            # A program built from NAME.cpp, or one of the programs' folders.
            built = os.path.basename(name)
            if "/" in name:
                ok = name in tracked_set or name in folders
                if not ok and any(p.endswith("/" + name) for p in tracked_set | folders):
                    ok, token = True, token + " (inside a folder the tree names)"
            elif name in PLATFORM_FILES:
                ok = all(platform_file_exists(folder, name) for folder in PLATFORM_FOLDERS)
                token += " (in each of " + " and ".join(PLATFORM_FOLDERS) + ")"
            else:
                ok = name in basenames or any(os.path.basename(f) == name for f in folders)
            if not ok and "." not in built and (built + ".cpp" in basenames
                                                or "programs/" + built in folders):
                ok, token = True, token + " (built)"
            (found if ok else missing).append((page, token))

for label, rows in (("found", found), ("not looked for", skipped), ("MISSING", missing)):
    names = sorted({f"{page}: {token}" for page, token in rows})
    print(f"{label}: {len(names)}")
    if label != "found":
        for name in names:
            print("  " + name)
sys.exit(1 if missing else 0)
