"""What one installer wrote into a Wine prefix's registry, and which of it makes a good ID.

A rehearsal runs a component's installer alone in a copy of the fresh prefix, and reads the
prefix's registry before and after: Wine keeps it as text (system.reg for HKLM, user.reg for
HKCU), written out whenever the wineserver ends. The difference is the values the installer
created or changed, and the Windows Installer products it registered; rank() orders them as IDs
by the rules of docs/rehearsal.md ("How the candidates are ranked"). Pure functions over text, so that they are tested without
Wine.
"""

import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Tuple

# Setup.exe reads at most this many bytes of a value's data; a larger value counts as missing.
REGISTRY_DATA_SIZE = 512
# What Setup.exe's split of ROOT\SUBKEY,VALUE ends a value name at (IsScanSpace).
SCAN_SPACES = " \t\n\v\f\r"

GUID = re.compile(r"\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}")
PACKED_GUID = re.compile(r"^[0-9A-Fa-f]{32}$")
# A build number in a name (14.38.33130, 4.8.09032): the next build writes another name.
BUILD_NUMBER = re.compile(r"\d+\.\d+\.\d+")
UNINSTALL = "software\\microsoft\\windows\\currentversion\\uninstall\\"

# What Wine and Windows change on every run, whatever the installer: never an ID. Lowered key
# paths, relative to their root; the Wow6432Node twin of each is left out too.
NOISE_KEYS = (
    "software\\wine",  # Wine's own settings (its DLL overrides, fonts, X11 driver)
    "software\\microsoft\\cryptography\\rng",  # a random seed, new on every start
    "software\\microsoft\\windows\\currentversion\\explorer",  # MRU lists, shell state
    "software\\microsoft\\windows\\shellnoroam",
    "software\\classes\\local settings",  # the shell's caches (MuiCache, bags)
    "software\\microsoft\\windows nt\\currentversion\\fonts",
    "software\\microsoft\\windows nt\\currentversion\\profilelist",
    "system\\currentcontrolset\\control",  # Wine's device and session state
    "system\\currentcontrolset\\enum",
    "system\\controlset001\\control",
    "system\\controlset001\\enum",
    "hardware",
    "software\\microsoft\\windows\\currentversion\\installer\\folders",  # the installed folders' list
)
NOISE_KEY_WORDS = ("runonce", "mru", "recentdocs")  # a key path segment holding one of these
NOISE_VALUE_WORDS = ("mru",)

# Windows' own bookkeeping: readable, and written for every install of its kind, but no key of
# the vendor's. Windows Installer's internal keys are where products are read from (products()).
WINDOWS_KEYS = (
    "software\\microsoft\\windows\\currentversion\\installer",
    "software\\microsoft\\installer",
    "software\\classes\\installer",
    "software\\microsoft\\windows\\currentversion\\shareddlls",
    "software\\microsoft\\windows\\currentversion\\app paths",
    "software\\microsoft\\windows\\currentversion\\run",
    "software\\microsoft\\windows nt",
    "system",
    "environment",
    "control panel",
)

# Value names that say "this is installed" or its version: of two values in the same place, the
# one an author would pick, and which an installer writes on every build.
PRESENCE_NAMES = ("version", "installed", "install", "productversion", "currentversion", "displayversion")


# --- Wine's registry files -------------------------------------------------------------------

@dataclass
class Value:
    name: str  # "" for the key's default value
    data: str  # as the file holds it after the "=": a comparison and a display
    size: int  # bytes of data, as a program reading it gets them


Registry = Dict[str, Tuple[str, Dict[str, Value]]]  # "ROOT\lowered path" -> (path, lowered name -> Value)


def _unescape(text: str) -> str:
    """Wine writes key and value names and strings with C escapes: \\\\, \\", \\n, \\xhhhh, \\0."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 == len(text):
            out.append(c)
            i += 1
            continue
        nxt = text[i + 1]
        if nxt == "x":
            digits = re.match(r"[0-9a-fA-F]{1,4}", text[i + 2:])
            if digits:
                out.append(chr(int(digits.group(0), 16)))
                i += 2 + len(digits.group(0))
                continue
        out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(nxt, nxt))
        i += 2
    return "".join(out)


def _quoted_end(text: str, start: int) -> int:
    """The index of the quote that closes the string opening at text[start]."""
    i = start + 1
    while i < len(text):
        if text[i] == "\\":
            i += 2
            continue
        if text[i] == '"':
            return i
        i += 1
    return len(text)


def _data_size(data: str) -> int:
    if data.startswith('"') or data.startswith("str("):
        body = data[data.index('"'):] if '"' in data else '""'
        return (len(_unescape(body[1:_quoted_end(body, 0)])) + 1) * 2
    if data.startswith("dword:"):
        return 4
    if data.startswith("hex"):
        return len([b for b in data.split(":", 1)[1].split(",") if b.strip()])
    return len(data)


def parse_registry_file(text: str, root: str) -> Registry:
    """The keys and values of one of Wine's registry files, under root ("HKLM" or "HKCU")."""
    keys: Registry = {}
    current: Optional[Dict[str, Value]] = None
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("["):
            end = line.rfind("]")
            path = _unescape(line[1:end])
            current = {}
            keys[root + "\\" + path.lower()] = (path, current)
            continue
        if current is None or not (line.startswith('"') or line.startswith("@")):
            continue
        while line.endswith("\\") and i < len(lines):  # hex data goes on over lines
            line = line[:-1] + lines[i].strip()
            i += 1
        if line.startswith("@"):
            name, rest = "", line[1:]
        else:
            end = _quoted_end(line, 0)
            name, rest = _unescape(line[1:end]), line[end + 1:]
        if not rest.startswith("="):
            continue
        data = rest[1:]
        current[name.lower()] = Value(name, data, _data_size(data))
    return keys


def read_prefix_registry(prefix: Path) -> Registry:
    """HKLM and HKCU of a prefix whose wineserver has ended (so that its files are written)."""
    registry: Registry = {}
    for file, root in (("system.reg", "HKLM"), ("user.reg", "HKCU")):
        try:
            registry.update(parse_registry_file((prefix / file).read_text(encoding="utf-8", errors="replace"), root))
        except OSError:
            pass
    return registry


# --- The difference -------------------------------------------------------------------------

@dataclass
class Change:
    root: str  # "HKLM" or "HKCU", as the file holds it
    key: str  # the key's path under root, as written
    name: str
    data: str
    size: int
    before: Optional[str]  # the data before, None for a value the installer created
    key_created: bool  # the key was not there before

    def to_json(self) -> dict:
        return {"root": self.root, "key": self.key, "value": self.name, "data": self.data,
                "before": self.before, "keyCreated": self.key_created}


def diff(before: Registry, after: Registry) -> List[Change]:
    """The values created or changed, Wine's and Windows' own churn left out."""
    changes = []
    for lowered, (path, values) in sorted(after.items()):
        root = lowered.split("\\", 1)[0]
        old = before.get(lowered)
        if is_noise(path):
            continue
        for value in values.values():
            previous = old[1].get(value.name.lower()) if old else None
            if previous is not None and previous.data == value.data:
                continue
            if any(word in value.name.lower() for word in NOISE_VALUE_WORDS):
                continue
            changes.append(Change(root, path, value.name, value.data, value.size,
                                  previous.data if previous else None, old is None))
    return changes


def _without_wow(lowered_path: str) -> str:
    return lowered_path.replace("software\\wow6432node\\", "software\\", 1) if \
        lowered_path.startswith("software\\wow6432node\\") else lowered_path


def is_noise(path: str) -> bool:
    lowered = _without_wow(path.lower())
    if any(lowered == key or lowered.startswith(key + "\\") for key in NOISE_KEYS):
        return True
    return any(word in segment for segment in lowered.split("\\") for word in NOISE_KEY_WORDS)


# --- Windows Installer's products -------------------------------------------------------------

def unpack_guid(packed: str) -> str:
    """Windows Installer keeps product and upgrade codes "packed": each group of the GUID
    reversed, the last two groups byte by byte."""
    p = packed.upper()
    swap = lambda s: "".join(s[i + 1] + s[i] for i in range(0, len(s), 2))  # noqa: E731
    return "{%s-%s-%s-%s-%s}" % (p[7::-1], p[11:7:-1], p[15:11:-1], swap(p[16:20]), swap(p[20:32]))


@dataclass
class Product:
    product_code: str
    upgrade_code: Optional[str]
    name: Optional[str]
    version: Optional[str]
    per_machine: bool

    def to_json(self) -> dict:
        return {"productCode": self.product_code, "upgradeCode": self.upgrade_code, "name": self.name,
                "version": self.version, "perMachine": self.per_machine}


def _string(data: Optional[str]) -> Optional[str]:
    if data is None or not data.startswith('"'):
        return None
    return _unescape(data[1:_quoted_end(data, 0)])


def products(before: Registry, after: Registry) -> List[Product]:
    """The products registered by the run: a per-machine product under HKLM's Classes\\Installer,
    a per-user one under HKCU's Software\\Microsoft\\Installer."""
    found = []
    places = (("HKLM\\software\\classes\\installer", True), ("HKCU\\software\\microsoft\\installer", False))
    for base, per_machine in places:
        upgrades = {}
        for lowered, (_, values) in after.items():
            head, _, packed = lowered.rpartition("\\")
            if head == base + "\\upgradecodes" and PACKED_GUID.match(packed):
                for product in values:
                    upgrades[product.upper()] = unpack_guid(packed)
        for lowered, (_, values) in sorted(after.items()):
            head, _, packed = lowered.rpartition("\\")
            if head != base + "\\products" or not PACKED_GUID.match(packed) or lowered in before:
                continue
            code = unpack_guid(packed)
            uninstall = after.get("HKLM\\" + UNINSTALL + code.lower(), ("", {}))[1]
            version = uninstall.get("displayversion")
            name = values.get("productname")
            found.append(Product(code, upgrades.get(packed.upper()), _string(name.data) if name else None,
                                 _string(version.data) if version else None, per_machine))
    return found


# --- IDs -------------------------------------------------------------------------------------

@dataclass
class Proposal:
    id: str  # as it goes into _prerq.conf
    kind: str  # "registry" or "product-code"
    place: str  # "vendor", "uninstall", "uninstall-guid", "classes", "windows"
    view: Optional[str]  # "64-bit", "32-bit" or None (a key that both views share)
    notes: List[str] = field(default_factory=list)
    rank: tuple = ()

    def to_json(self) -> dict:
        return {"id": self.id, "kind": self.kind, "place": self.place, "view": self.view, "notes": self.notes}


@dataclass
class Unusable:
    """A value that the installer wrote and that no ID of this Setup.exe can name, with why."""
    change: Change
    why: str

    def to_json(self) -> dict:
        return dict(self.change.to_json(), why=self.why)


def _place(root: str, lowered: str) -> str:
    bare = _without_wow(lowered)
    if bare.startswith(UNINSTALL):
        return "uninstall-guid" if GUID.fullmatch(bare[len(UNINSTALL):].split("\\")[0]) else "uninstall"
    if any(bare == key or bare.startswith(key + "\\") for key in WINDOWS_KEYS):
        return "windows"
    if bare.startswith("software\\classes\\"):
        return "classes"
    return "vendor"


PLACE_ORDER = {"vendor": 0, "product-code": 1, "uninstall": 2, "uninstall-guid": 3, "classes": 4, "windows": 5}


def id_for(change: Change, bitness: int) -> Tuple[Optional[str], Optional[str], Optional[str]]:
    """(the ID that names the change for a Setup.exe of this bitness, the registry view the value
    is in, why no ID can name it). A 32-bit Setup.exe on 64-bit Windows reads HKLM\\Software,
    except its Classes, through Wow6432Node, and cannot reach the 64-bit view there; a 64-bit one
    reads the Wow6432Node path as it is written."""
    lowered = change.key.lower()
    path = change.key
    view = None
    if change.root == "HKLM" and lowered.startswith("software\\") and not lowered.startswith("software\\classes"):
        if lowered.startswith("software\\wow6432node\\"):
            view = "32-bit"
            if bitness == 32:
                path = path[:9] + path[len("software\\wow6432node\\"):]
        else:
            view = "64-bit"
            if bitness == 32:
                return None, view, "in the 64-bit view, which a 32-bit Setup.exe does not read"
    root = change.root
    if lowered.startswith("software\\classes\\"):
        root, path = "HKCR", path[len("software\\classes\\"):]
    if not change.name:
        return None, view, "the key's default value, which an ID cannot name"
    if any(c in change.name for c in SCAN_SPACES):
        cut = re.split("[" + re.escape(SCAN_SPACES) + "]", change.name)[0]
        return None, view, f'a value name with a space: Setup.exe would read the value named "{cut}"'
    if "," in path:
        return None, view, "a key path with a comma: Setup.exe would take the value name from there"
    if change.size > REGISTRY_DATA_SIZE:
        return None, view, f"{change.size} bytes of data: Setup.exe reads at most {REGISTRY_DATA_SIZE}"
    return f"{root}\\{path},{change.name}", view, None


def shipped_view_note(proposal_id: str, view: Optional[str]) -> Optional[str]:
    """For a proposal made on the 64-bit test build: what the shipped 32-bit Setup.exe reads."""
    if view == "64-bit":
        rest = proposal_id[len("HKLM\\Software\\"):]
        return ("the shipped 32-bit Setup.exe reads this ID in the 32-bit view, HKLM\\Software\\Wow6432Node\\" + rest +
                ", where only a 32-bit installer writes")
    if view == "32-bit":
        rest = proposal_id[len("HKLM\\Software\\Wow6432Node\\"):]
        return f"the shipped 32-bit Setup.exe reads this value as HKLM\\Software\\{rest}"
    return None


def rank(changes: List[Change], found_products: List[Product], bitness: int, installer: str) -> \
        Tuple[List[Proposal], List[Unusable]]:
    """The IDs that name what the installer wrote, best first, and what no ID can name."""
    proposals, unusable = [], []
    native_view = "64-bit" if bitness == 64 else "32-bit"
    for change in changes:
        proposal_id, view, why = id_for(change, bitness)
        if why:
            unusable.append(Unusable(change, why))
            continue
        place = _place(change.root, change.key.lower())
        per_build = bool(GUID.search(change.key) or BUILD_NUMBER.search(change.key) or
                         GUID.search(change.name) or BUILD_NUMBER.search(change.name))
        where = f"in the {view} view" if view else ("in HKCU" if change.root == "HKCU" else "in a key both views share")
        notes = [f"written by {installer} {where}"]
        if bitness == 64:
            shipped = shipped_view_note(proposal_id, view)
            if shipped:
                notes.append(shipped)
        if per_build:
            notes.append("its name holds a build number or a GUID: another build writes another name")
        if not change.key_created:
            notes.append("in a key that was there before the installer ran")
        proposals.append(Proposal(proposal_id, "registry", place, view, notes, (
            0 if view in (None, native_view) else 1,
            PLACE_ORDER[place],
            per_build,
            not change.key_created,
            change.name.lower() not in PRESENCE_NAMES,
            {"HKLM": 0, "HKCU": 1, "HKCR": 2}[proposal_id.split("\\", 1)[0]],
            len(proposal_id), proposal_id.lower())))
    for product in found_products:
        notes = [f"the product code of {product.name or 'the product'} {product.version or ''}".rstrip() +
                 f", registered by {installer}",
                 "this build only: a newer build of the product has another product code, so a machine with it "
                 "reads as missing and the installer runs again" +
                 (f" (its UpgradeCode {product.upgrade_code} stays)" if product.upgrade_code else "")]
        if not product.per_machine:
            notes.append("installed per user: for every other account it reads as missing")
        proposals.append(Proposal(product.product_code, "product-code", "product-code", None, notes,
                                  (0, PLACE_ORDER["product-code"], 0, 0, 0, 0 if product.per_machine else 1, 0,
                                   product.product_code)))
    proposals.sort(key=lambda p: p.rank)
    return proposals, unusable


def proposal_line(line: Optional[int], key: str, proposal: Proposal) -> str:
    """The line to paste, where the component's ID stands."""
    where = f"_prerq.conf:{line}: " if line else "_prerq.conf: "
    return f"{where}suggested: {key}={proposal.id} ({'; '.join(proposal.notes)})"


# --- The written copy ------------------------------------------------------------------------

def _encoding(raw: bytes) -> Tuple[str, bytes]:
    if raw.startswith(b"\xff\xfe"):
        return "utf-16-le", b"\xff\xfe"
    if raw.startswith(b"\xef\xbb\xbf"):
        return "utf-8", b"\xef\xbb\xbf"
    # No mark: the ANSI code page's bytes stay as they are; what is written is ASCII.
    return "latin-1", b""


def rewrite_ids(raw: bytes, ids: Dict[str, Tuple[Optional[int], str]]) -> bytes:
    """The file with each ID key's value replaced: ids maps "ID_1" to (its line, the new value).
    The file's encoding, byte-order mark and line ends stay; a key without a line goes at the
    end of [Components]."""
    encoding, mark = _encoding(raw)
    text = raw[len(mark):].decode(encoding)
    lines = text.splitlines(keepends=True)
    newline = "\r\n" if "\r\n" in text else "\n"
    missing = []
    for key, (line, value) in ids.items():
        if line and line <= len(lines):
            old = lines[line - 1]
            body = old.rstrip("\r\n")
            ending = old[len(body):]
            if body.split("=", 1)[0].strip().lower() == key.lower():
                lines[line - 1] = body.split("=", 1)[0] + "=" + value + ending
                continue
        missing.append(f"{key}={value}")
    if missing:
        at = next((n + 1 for n, l in enumerate(lines) if l.strip().lower() == "[components]"), len(lines))
        lines[at:at] = [entry + newline for entry in missing]
    out = "".join(lines)
    if encoding == "latin-1" and any(ord(c) > 127 for value in ids.values() for c in value[1]):
        raise ValueError("an ID outside ASCII cannot go into a file without a byte-order mark")
    return mark + out.encode(encoding)
