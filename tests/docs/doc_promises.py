"""Every promise that the project's documents make to a user (of behaviour, safety or stability)
carries a tag right after its sentence, invisible when rendered, that names the tests trying to
break it, or says that no test does yet and why:

    <!-- promise: SHORT TEXT; proven by: TEST, TEST -->
    <!-- promise: SHORT TEXT; unproven: WHY NO TEST TRIES IT -->

A TEST is named as ctest runs it, and must be one that the sources make: an add_test name of a
tests/**/CMakeLists.txt (a foreach loop's items put in, a name that holds a value the file does
not give matches any word there), or a GoogleTest test of a program that gtest_discover_tests
runs, its TEST_PREFIX first: Suite.Name for TEST and TEST_F, Instance/Suite.Name (every
parameter) or Instance/Suite.Name/Parameter (a parameter whose name is a string of that source)
for TEST_P; a test that the discovery's TEST_FILTER leaves out is none.

The table of every promise in tests/README.md, between its markers, is made from the tags: the
check fails when it is not what the tags make.

    doc_promises.py ROOT           prints FILE:LINE: ... for each fault, exit code 1
    doc_promises.py ROOT --write   writes the table into tests/README.md, then checks
"""

import fnmatch
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import doc_paths  # noqa: E402  (its heading anchors, so that the table's links are the ones it checks)

# The documents that state promises, relative to the root; globs allowed.
DOCUMENTS = ["README.md", "docs/*.md", "checker/README.md", "vm32/README.md", "bench/README.md"]
TABLE_FILE = "tests/README.md"
BEGIN = "<!-- the promises' tables: made by tests/docs/doc_promises.py --write from the documents' tags -->"
END = "<!-- end of the promises' tables -->"

COMMENT = re.compile(r"<!--(.*?)-->")
TAG = re.compile(r"\s*promise:\s*(?P<text>[^;|]*?)\s*;\s*(?:proven by:(?P<tests>[^;|]*)|unproven:(?P<why>[^;|]*))\s*$")
# A comment that means to be a tag; one that does not parse as one is a fault, not a remark.
MEANS_A_TAG = re.compile(r"promise|proven", re.IGNORECASE)
TEST_NAME = re.compile(r"[A-Za-z0-9_.\-/]+")
FENCE = re.compile(r"^\s*(```|~~~)")


# ---- the tests that the sources make ----

CMAKE_COMMAND = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)[ \t]*\(")


def cmake_commands(text):
    """Each command of a CMake file as (name in lower case, its arguments, its line); comments
    dropped, quoted arguments without their quotes."""
    commands = []
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "#":
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if c == "\n":
            line += 1
        command = CMAKE_COMMAND.match(text, i) if c.isalpha() or c == "_" else None
        if not command:
            i += 1
            continue
        first_line, i, depth = line, command.end(), 1
        arguments, token = [], None
        while i < n and depth:
            c = text[i]
            if c == '"':
                end = i + 1
                while end < n and text[end] != '"':
                    end += 2 if text[end] == "\\" else 1
                line += text.count("\n", i, end)
                token = (token or "") + text[i + 1:end]
                i = end + 1
                continue
            if c == "#":
                end = text.find("\n", i)
                i = n if end < 0 else end
                continue
            if c.isspace() or (c == ")" and depth == 1):
                if token is not None:
                    arguments.append(token)
                    token = None
                line += c == "\n"
                depth -= c == ")"
            else:
                depth += (c == "(") - (c == ")")
                token = (token or "") + c
            i += 1
        commands.append((command.group(1).lower(), arguments, first_line))
    return commands


VARIABLE = re.compile(r"\$\{([A-Za-z0-9_]*)\}")


def expanded(name, loops):
    """The names that a name with the variables of the enclosing foreach loops makes: one per
    item, loops with items that are no plain words left as variables."""
    names = [name]
    for variable, items in loops:
        if "${" + variable + "}" not in name or not items or any("${" in item for item in items):
            continue
        names = [n.replace("${" + variable + "}", item) for n in names for item in items]
    return names


def as_pattern(name):
    """A name that still holds a variable: any word stands for it."""
    parts = VARIABLE.split(name)
    return re.compile("".join(re.escape(p) if i % 2 == 0 else r"[^\s]+" for i, p in enumerate(parts)))


def keyword_value(arguments, keyword):
    if keyword in arguments:
        index = arguments.index(keyword)
        if index + 1 < len(arguments):
            return arguments[index + 1]
    return None


def filtered_out(name, test_filter):
    """Whether a GoogleTest filter ("POSITIVE-NEGATIVE", ':' between patterns) leaves the name out."""
    if not test_filter:
        return False
    positive, _, negative = test_filter.partition("-")
    positives = positive.split(":") if positive else ["*"]
    return (not any(fnmatch.fnmatchcase(name, p) for p in positives) or
            any(fnmatch.fnmatchcase(name, p) for p in negative.split(":") if p))


GTEST = re.compile(r"^\s*(TEST|TEST_F|TEST_P)\(\s*(\w+)\s*,\s*(\w+)\s*\)", re.MULTILINE)
INSTANTIATION = re.compile(r"INSTANTIATE_TEST_SUITE_P\(\s*(\w*)\s*,\s*(\w+)\s*,")
STRING = re.compile(r'"([A-Za-z0-9_]+)"')


class SourceTests:
    """The ctest names that the sources under tests/ make."""

    def __init__(self, root):
        self.names = set()      # whole names: add_test, TEST, TEST_F
        self.patterns = []      # add_test names with a value the file does not give
        self.parameters = {}    # Instance/Suite.Name (TEST_P, prefix first) -> (strings of its source, filter, its gtest name)
        for cmake in sorted((Path(root) / "tests").rglob("CMakeLists.txt")):
            self.read_cmake(cmake)

    def read_cmake(self, cmake):
        folder = cmake.parent
        lists, loops, sources = {}, [], {}
        for command, arguments, _ in cmake_commands(cmake.read_text(encoding="utf-8")):
            if command == "set" and arguments:
                lists[arguments[0]] = arguments[1:]
            elif command == "foreach" and arguments:
                variable, items = arguments[0], arguments[1:]
                if items[:1] == ["IN"]:
                    kept, mode = [], None
                    for item in items[1:]:
                        if item in ("ITEMS", "LISTS"):
                            mode = item
                        elif mode == "ITEMS":
                            kept.append(item)
                        elif mode == "LISTS":
                            kept.extend(lists.get(item, ["${" + item + "}"]))
                    items = kept
                elif items[:1] == ["RANGE"]:
                    items = ["${range}"]
                loops.append((variable, items))
            elif command == "endforeach" and loops:
                loops.pop()
            elif command == "add_test" and len(arguments) >= 2 and arguments[0] == "NAME":
                for name in expanded(arguments[1], loops):
                    if "${" in name:
                        self.patterns.append(as_pattern(name))
                    else:
                        self.names.add(name)
            elif command == "add_executable" and arguments:
                sources[arguments[0]] = [folder / a.replace("${CMAKE_CURRENT_SOURCE_DIR}/", "")
                                         for a in arguments[1:] if a.endswith(".cpp")]
            elif command == "gtest_discover_tests" and arguments:
                prefix = keyword_value(arguments, "TEST_PREFIX") or ""
                test_filter = keyword_value(arguments, "TEST_FILTER")
                for source in sources.get(arguments[0], []):
                    if source.is_file():
                        self.read_gtest_source(source, prefix, test_filter)

    def read_gtest_source(self, source, prefix, test_filter):
        text = source.read_text(encoding="utf-8", errors="replace")
        instances = {}
        for instance, suite in INSTANTIATION.findall(text):
            instances.setdefault(suite, []).append(instance)
        strings = set(STRING.findall(text))
        for macro, suite, name in GTEST.findall(text):
            if macro != "TEST_P":
                gtest_name = f"{suite}.{name}"
                if not filtered_out(gtest_name, test_filter):
                    self.names.add(prefix + gtest_name)
                continue
            for instance in instances.get(suite, []):
                gtest_name = f"{instance}/{suite}.{name}" if instance else f"{suite}.{name}"
                if not filtered_out(gtest_name, test_filter):
                    self.parameters[prefix + gtest_name] = (strings, test_filter, gtest_name)

    def __contains__(self, name):
        if name in self.names or name in self.parameters:
            return True
        if any(p.fullmatch(name) for p in self.patterns):
            return True
        base, _, parameter = name.rpartition("/")
        if base in self.parameters:
            strings, test_filter, gtest_name = self.parameters[base]
            return ((parameter in strings or parameter.isdigit()) and
                    not filtered_out(gtest_name + "/" + parameter, test_filter))
        return False


# ---- the tags ----

class Promise:
    def __init__(self, document, line, heading, text, tests, why):
        self.document, self.line, self.heading = document, line, heading
        self.text, self.tests, self.why = text, tests, why


def documents(root):
    found = []
    for pattern in DOCUMENTS:
        found.extend(sorted(p for p in root.glob(pattern) if p.is_file()))
    return found


def read_tags(root, document):
    """The promises of one document and the faults of its tags."""
    where = document.relative_to(root).as_posix()
    promises, problems = [], []
    in_fence, heading = False, None
    for number, line in enumerate(document.read_text(encoding="utf-8").splitlines(), 1):
        def fault(what):
            problems.append(f"{where}:{number}: {what}")

        if FENCE.match(line):
            in_fence = not in_fence
            continue
        if not in_fence and line.startswith("#"):
            heading = line.lstrip("#").strip()
            continue
        closed = COMMENT.findall(line)
        opened = line[line.rfind("<!--"):] if line.rfind("<!--") > line.rfind("-->") else ""
        if opened and MEANS_A_TAG.search(opened):
            fault(f"a promise's tag ends on the line it starts on: {opened.strip()}")
        for comment in closed:
            if not MEANS_A_TAG.search(comment):
                continue
            shown = f"<!--{comment}-->"
            if in_fence:
                fault(f"a promise's tag inside a code block, where it shows: {shown}")
                continue
            tag = TAG.fullmatch(comment)
            if not tag:
                fault(f"not a promise's tag (<!-- promise: TEXT; proven by: TEST, ... --> or "
                      f"<!-- promise: TEXT; unproven: WHY -->): {shown}")
                continue
            text, why = tag.group("text"), tag.group("why")
            tests = [t.strip() for t in tag.group("tests").split(",")] if tag.group("tests") is not None else []
            if not text:
                fault(f"a promise's tag without its text: {shown}")
            elif why is not None and not why.strip():
                fault(f"an unproven promise's tag without why no test tries it: {shown}")
            elif why is None and (not tests or not all(TEST_NAME.fullmatch(t) for t in tests)):
                fault(f"a promise's tag whose tests are not names separated by commas: {shown}")
            elif len(set(tests)) != len(tests):
                fault(f"a promise's tag that names a test twice: {shown}")
            else:
                promises.append(Promise(where, number, heading, text, tests, why and why.strip()))
    return promises, problems


def read_promises(root):
    promises, problems = [], []
    for document in documents(root):
        found, faults = read_tags(root, document)
        promises.extend(found)
        problems.extend(faults)
    return promises, problems


# ---- the table ----

def link(promise):
    anchor = "#" + doc_paths.slug(promise.heading) if promise.heading else ""
    return f"[{promise.document}](../{promise.document}{anchor})"


def table(promises):
    """The text between the markers of tests/README.md."""
    unproven = [p for p in promises if p.why is not None]
    proven = [p for p in promises if p.why is None]
    lines = [f"{len(promises)} promise{'' if len(promises) == 1 else 's'}; "
             f"{len(unproven)} of them not yet tried by any test.", "",
             "Not yet tried by any test:", "",
             "| promise | stated in | why no test tries it yet |", "| --- | --- | --- |"]
    lines += [f"| {p.text} | {link(p)} | {p.why} |" for p in unproven]
    lines += ["", "Tried by tests:", "", "| promise | stated in | the tests that try to break it |", "| --- | --- | --- |"]
    lines += [f"| {p.text} | {link(p)} | {', '.join('`' + t + '`' for t in p.tests)} |" for p in proven]
    return "\n".join(lines)


def table_span(text):
    """(start, end) of the text between the markers, or None."""
    begin, end = text.find(BEGIN + "\n"), text.find("\n" + END)
    if begin < 0 or end < begin:
        return None
    return begin + len(BEGIN) + 1, end


# ---- the check ----

def check(root):
    root = Path(root).resolve()
    promises, problems = read_promises(root)
    tests = SourceTests(root)
    first = {}
    for p in promises:
        if p.text in first:
            problems.append(f"{p.document}:{p.line}: the promise \"{p.text}\" is tagged already at {first[p.text]}: "
                            "tag it once, where it is stated, and let the other place link there")
        first.setdefault(p.text, f"{p.document}:{p.line}")
        problems += [f"{p.document}:{p.line}: {t} names no test of the sources (promise: {p.text})"
                     for t in p.tests if t not in tests]
    readme = root / TABLE_FILE
    text = readme.read_text(encoding="utf-8") if readme.is_file() else ""
    span = table_span(text)
    if span is None:
        problems.append(f"{TABLE_FILE}: no table of promises between the lines {BEGIN} and {END}")
    elif text[span[0]:span[1]] != table(promises):
        found = text[span[0]:span[1]].splitlines()
        made = table(promises).splitlines()
        differs = next((i for i, (a, b) in enumerate(zip(found, made)) if a != b), min(len(found), len(made)))
        line = text[:span[0]].count("\n") + 1 + differs
        problems.append(f"{TABLE_FILE}:{line}: the table of promises is not what the documents' tags make "
                        f"(run tests/docs/doc_promises.py ROOT --write): here "
                        f"{found[differs] if differs < len(found) else 'its end'!r}, from the tags "
                        f"{made[differs] if differs < len(made) else 'its end'!r}")
    return problems


def write(root):
    """Writes the table that the tags make into tests/README.md; False when it has no markers."""
    root = Path(root).resolve()
    readme = root / TABLE_FILE
    text = readme.read_text(encoding="utf-8")
    span = table_span(text)
    if span is None:
        return False
    promises, _ = read_promises(root)
    readme.write_text(text[:span[0]] + table(promises) + text[span[1]:], encoding="utf-8")
    return True


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] != "--write"):
        print("\n".join(line.strip() for line in __doc__.strip().splitlines()[-2:]), file=sys.stderr)
        return 2
    if len(argv) == 3 and not write(argv[1]):
        print(f"{TABLE_FILE} has no lines {BEGIN} and {END} to write the table between", file=sys.stderr)
        return 1
    problems = check(argv[1])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} faults in the documents' promises and their table")
        return 1
    print("every promise of the documents names tests that the sources make, or says why none tries it; "
          f"the table in {TABLE_FILE} is the tags'")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
