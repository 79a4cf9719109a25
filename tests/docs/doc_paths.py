"""Every repository path that the project's documents name exists: the targets of their markdown
links and images (and the headings their anchors name), the repository paths written in
backticks or in their code blocks, and, in shell blocks, that a script run as a command can be
run. A reader of a fresh clone follows these; a file moved without its documents breaks them.

    doc_paths.py ROOT     prints each path that is not there as FILE:LINE: ..., exit code 1
"""

import os
import re
import sys
from pathlib import Path

# The documents, relative to the root; globs allowed.
DOCUMENTS = ["README.md", "docs/*.md", "bench/README.md", "tests/README.md", "vm32/README.md"]

# What the build or a run makes: named in the documents, not in a clone.
GENERATED = ("build/", "dist/")

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
FENCE = re.compile(r"^\s*(```|~~~)\s*(\S*)")
# Where a token of a code span or block ends: quotes, brackets and the punctuation after a path.
TOKEN_EDGES = "'\"()[]{},;:."
ASSIGNMENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=")


def documents(root):
    found = []
    for pattern in DOCUMENTS:
        found.extend(sorted(p for p in root.glob(pattern) if p.is_file()))
    return found


def rooms(root):
    """The top-level names a repository path starts with: every entry of the root but the build's."""
    return {entry.name for entry in root.iterdir() if entry.name not in (".git", "build", "dist")}


def slug(heading):
    """The anchor that a markdown renderer gives a heading: lower case, punctuation dropped,
    spaces as hyphens."""
    text = re.sub(r"[`*_]", "", heading.strip()).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    names = set()
    in_fence = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if FENCE.match(line):
            in_fence = not in_fence
        elif not in_fence and line.startswith("#"):
            names.add(slug(line.lstrip("#")))
    return names


def repository_path(token, top):
    """The token as a repository path, or None when it names none (a URL, a placeholder, a
    generated file, a path of another machine)."""
    token = token.strip(TOKEN_EDGES)
    token = token.split("=", 1)[1] if ASSIGNMENT.match(token) else token
    token = re.sub(r"(:\d+)+$", "", token)  # a diagnostic's FILE:LINE
    if not token or any(c in token for c in "<>*$%?~\\"):
        return None
    if token.startswith(GENERATED) or token.startswith(("/", "-")) or "://" in token:
        return None
    first = token.split("/", 1)[0]
    if first not in top or ("/" not in token and not (token in top and "." in token)):
        return None
    return token.rstrip("/") or None


def command_positions(line):
    """The tokens of a shell line that are run as commands: the first of each command, after its
    variable assignments."""
    commands = []
    for part in re.split(r"&&|\|\||[|;(]", line.split(" #", 1)[0]):
        for token in part.split():
            if ASSIGNMENT.match(token):
                continue
            commands.append(token)
            break
    return commands


def check_document(root, document, top):
    problems = []
    where = document.relative_to(root).as_posix()
    fence, fence_language = None, ""
    for number, line in enumerate(document.read_text(encoding="utf-8").splitlines(), 1):
        def missing(what):
            problems.append(f"{where}:{number}: {what}")

        opening = FENCE.match(line)
        if opening and fence is None:
            fence, fence_language = opening.group(1), opening.group(2)
            continue
        if opening and opening.group(1) == fence:
            fence = None
            continue
        if fence is not None:
            for token in line.split():
                path = repository_path(token, top)
                if path and not (root / path).exists():
                    missing(f"{path} does not exist")
            if fence_language == "sh":
                for token in command_positions(line):
                    path = repository_path(token, top)
                    if path and (root / path).is_file() and not os.access(root / path, os.X_OK):
                        missing(f"{path} is run as a command but is not executable")
            continue

        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:", target):
                continue
            file_part, _, anchor = target.partition("#")
            linked = (document.parent / file_part).resolve() if file_part else document
            if file_part and not linked.exists():
                missing(f"link {target} does not exist")
            elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                missing(f"link {target}: no heading #{anchor} in {linked.relative_to(root).as_posix()}")
        for _, span in CODE_SPAN.findall(LINK.sub("", line)):
            for token in span.split():
                path = repository_path(token, top)
                if path and not (root / path).exists():
                    missing(f"{path} does not exist")
    return problems


def check(root):
    root = Path(root).resolve()
    top = rooms(root)
    problems = []
    for document in documents(root):
        problems.extend(check_document(root, document, top))
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    problems = check(argv[1])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} paths named in the documents are not in the repository")
        return 1
    print("every path named in the documents is in the repository")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
