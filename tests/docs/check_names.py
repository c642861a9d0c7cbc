#!/usr/bin/python3
"""Fails when a page of docs/ names a file or a code symbol that the tree does not have.

Usage: check_names.py SOURCE_DIR BUILD_DIR PAGE...

What a page names, and how each is checked:
- a path (a word with a slash or a file extension, in backticks or in the running text, starting
  at a top-level folder of the tree): the file or folder exists. `{h,cpp}` expands, `<family>`
  stands for any name, a path without extension names the sources of that stem
  (engine/codepage: codepage.h and .cpp), an include form `<corvane/values.h>` is looked for under
  the include roots, and `build/...` under the build directory;
- a bare file name in backticks (`fake_line.h`): some file of the tree has that name;
- a server route (`GET /api/jobs/{id}`): its path is a string literal of the sources;
- every other backticked text is code: each identifier in it (two characters or more, not a
  keyword or a literal) is a word of the tree's sources, and in `A::B` the member B is a word of
  a file that also names A.
Prints every name it could not find, with its line, and exits 1 when there was one.
"""

import fnmatch
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = (".h", ".cpp", ".in", ".py", ".pyi", ".cmake", ".txt", ".yaml", ".json", ".sh",
                   ".idl", ".rc", ".html", ".css", ".js", ".md", ".toml")
FILE_EXTENSION = re.compile(r"\.(h|cpp|in|py|pyi|cmake|txt|yaml|json|sh|md|idl|rc|html|css|js|"
                            r"toml|dll|so|a|exe)$")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*")
# Words of C++, Python, the shell and plain English that code snippets in the pages use without
# their being names of this tree.
COMMON = {
    "include", "define", "if", "else", "for", "while", "return", "true", "false", "nullptr",
    "const", "auto", "void", "int", "char", "bool", "std", "None", "True", "False", "import",
    "from", "def", "class", "struct", "enum", "namespace", "using", "static", "new", "delete",
}


def tracked_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True)
    if out.returncode == 0:
        files = [f for f in out.stdout.decode().split("\0") if f]
    else:
        # Not a checkout (an unpacked archive): every file but the build trees and caches.
        files = []
        for here, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith(("build", ".")) and d not in
                       ("node_modules", "__pycache__")]
            rel = os.path.relpath(here, root)
            files += [n if rel == "." else rel + "/" + n for n in names]
    # A name added and not yet committed counts as existing; one deleted does not.
    return [f for f in files if os.path.exists(os.path.join(root, f))]


# What CMake writes into every folder of a build, whether or not the folder builds anything.
CMAKE_BOOKKEEPING = {"CMakeFiles", "cmake_install.cmake", "CTestTestfile.cmake", "Makefile",
                     "build.ninja", "rules.ninja"}


class Tree:
    def __init__(self, root, build):
        self.root = root
        self.build = build
        self.files = tracked_files(root)
        self.file_set = set(self.files)
        self.dirs = {os.path.dirname(f) for f in self.files}
        for d in list(self.dirs):
            while d:
                d = os.path.dirname(d)
                self.dirs.add(d)
        self.top = {f.split("/", 1)[0] for f in self.files if "/" in f}
        self.basenames = {os.path.basename(f) for f in self.files}
        self.basenames |= {os.path.basename(d) + "/" for d in self.dirs if d}
        self.include_roots = sorted({f.split("/include/", 1)[0] + "/include"
                                     for f in self.files if "/include/" in f})
        self.words_of = {}
        self.words = set()
        self.texts = []
        for f in self.files:
            # The pages themselves, and this checker with its test pages, name things; they
            # are not where names are defined.
            if not f.endswith(SOURCE_SUFFIXES) or f.startswith(("docs/", "tests/docs/")):
                continue
            try:
                with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                    words = set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", text))
                    self.texts.append(text)
            except OSError:
                continue
            self.words_of[f] = words
            self.words |= words

    def path_exists(self, path):
        path = path.rstrip("/")
        if path.startswith("build/"):
            inside = path[len("build/"):]
            # A part the build was configured without (no Python, say, or the sanitizer build,
            # which leaves the Python module out) has nothing to check: its folder is missing or
            # holds only CMake's own bookkeeping.
            part = os.path.join(self.build, inside.split("/", 1)[0])
            if not os.path.isdir(part) or not set(os.listdir(part)) - CMAKE_BOOKKEEPING:
                return True
            return os.path.exists(os.path.join(self.build, inside))
        braces = re.search(r"\{([^}]*)\}", path)
        if braces:
            return all(self.path_exists(path[:braces.start()] + alt + path[braces.end():])
                       for alt in braces.group(1).split(","))
        if "<" in path:
            pattern = re.sub(r"<[^>]*>", "*", path)
            return any(fnmatch.fnmatchcase(f, pattern) for f in self.files)
        if path in self.file_set or path in self.dirs:
            return True
        # A stem names its sources: engine/codepage is codepage.h and codepage.cpp.
        return not FILE_EXTENSION.search(path) and any(
            f.startswith(path + ".") for f in self.files)

    def symbol_exists(self, symbol):
        parts = symbol.split("::")
        if not all(p in self.words for p in parts):
            return False
        if len(parts) == 1:
            return True
        return any(all(p in words for p in parts) for words in self.words_of.values())


def check_page(tree, page):
    problems = []
    with open(page, encoding="utf-8") as fh:
        lines = fh.read().split("\n")
    in_fence = False
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        names = []
        for code in re.findall(r"`([^`]+)`", line):
            names.append(("code", code))
        prose = re.sub(r"`[^`]+`", " ", line)
        for word in re.findall(r"[A-Za-z0-9_.<>{},/-]+", prose):
            word = word.rstrip(".,")
            if "/" in word and word.split("/", 1)[0] in tree.top | {"build"}:
                names.append(("path", word))
        for kind, name in names:
            if not tree_knows(tree, kind, name):
                problems.append(f"{page}:{number}: not in the tree: {name}")
    return problems


def tree_knows(tree, kind, name):
    if kind == "path":
        return tree.path_exists(name)
    text = name.strip()
    include = re.fullmatch(r"#include\s+[\"<]([^\">]+)[\">]", text)
    if include:
        # An include shown as what must NOT compile still names a real header.
        return tree.path_exists(include.group(1)) or any(
            tree.path_exists(r + "/" + include.group(1)) for r in tree.include_roots)
    route = re.fullmatch(r"(?:(?:GET|POST|PUT|DELETE|PATCH)\s+)?(/[\w{}./-]+)", text)
    if route:
        # A route of the server: its path, as written in the route table.
        return any('"' + route.group(1) + '"' in t for t in tree.texts)
    angle = re.fullmatch(r"<([\w./-]+)>", text)
    if angle:
        return any(tree.path_exists(r + "/" + angle.group(1)) for r in tree.include_roots)
    if re.fullmatch(r"[\w.{},<>/-]+", text) and ("/" in text or FILE_EXTENSION.search(text)):
        if "/" not in text.rstrip("/"):
            return text in tree.basenames or tree.path_exists(text)
        return tree.path_exists(text)
    if "..." in text:
        text = text.replace("...", " ")
    # Quoted strings inside code are data, not names.
    text = re.sub(r"\"[^\"]*\"|'[^']*'", " ", text)
    for symbol in IDENTIFIER.findall(text):
        if len(symbol) < 2 or symbol in COMMON:
            continue
        if not tree.symbol_exists(symbol):
            return False
    return True


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    tree = Tree(argv[1], argv[2])
    problems = []
    for page in argv[3:]:
        problems += check_page(tree, page)
    for p in problems:
        print(p)
    print(f"{len(argv) - 3} page(s) checked, {len(problems)} unknown name(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
