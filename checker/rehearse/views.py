"""Two registry views, one verdict for the Setup.exe that ships.

A 64-bit Setup.exe reads HKLM\\Software in the 64-bit view, the 32-bit one through
HKLM\\Software\\Wow6432Node. A rehearsal of the 64-bit test build (on a host that runs only 64-bit
programs) that finds a value in the 64-bit view passes an ID that the 32-bit Setup.exe, the one
that ships, would miss. So after the run each registry ID is looked up in the other view too, in
the same prefix, with Wine's reg.exe (/reg:32, /reg:64), and an ID that only the rehearsed build
finds is a fault when the other view is the shipped build's.
"""

from dataclasses import dataclass
from pathlib import Path
from typing import Optional

# The product is a 32-bit program; the 64-bit build exists to test on hosts that run no other.
PRODUCT_BITNESS = 32


@dataclass
class OtherView:
    bitness: int  # the view of a Setup.exe of this bitness
    path: str  # ROOT\SUBKEY as that Setup.exe reads it
    value: str
    found: bool


def shipped_bitness(media: Path, setup_exe_given: bool, rehearsed: int, pe_bitness) -> int:
    """The media's own Setup.exe ships; --setup-exe rehearses another build in its place. A media
    without a Setup.exe of its own gets the product's."""
    if not setup_exe_given:
        return rehearsed
    own = pe_bitness(media / "Setup.exe")
    return own if own else PRODUCT_BITNESS


def redirected(root: str, subkey: str) -> bool:
    """Whether a 32-bit process on 64-bit Windows reads this key through Wow6432Node, as the
    checker tells it (its "view32" path): HKLM\\Software, but not Classes or Wow6432Node itself."""
    lowered = subkey.lower()
    return (root.upper() in ("HKLM", "HKEY_LOCAL_MACHINE") and lowered.startswith("software\\")
            and not lowered.startswith(("software\\wow6432node", "software\\classes")))


def view_path(root: str, subkey: str, bitness: int) -> str:
    """The key that a Setup.exe of this bitness reads for ROOT\\SUBKEY, as a path of the 64-bit view."""
    if bitness == 32 and redirected(root, subkey):
        return f"{root}\\{subkey[:8]}\\Wow6432Node{subkey[8:]}"
    return f"{root}\\{subkey}"


def ask_other_view(session, entry: dict, rehearsed: int) -> Optional[OtherView]:
    """The other bitness's answer for one component's ID (the checker's JSON entry); None where
    both views are one (product codes, unredirected keys) or the ID does not split."""
    if entry.get("form") != "registry" or not entry.get("rootKnown"):
        return None
    root, subkey, value = entry["root"], entry["subkey"], entry["valueName"]
    if not redirected(root, subkey):
        return None
    other = 32 if rehearsed == 64 else 64
    done = session.run_tool([session.wine64, "reg", "query", f"{root}\\{subkey}", "/v", value,
                             f"/reg:{other}"], 120)
    return OtherView(other, view_path(root, subkey, other), value, done.returncode == 0)


def fault(component, rehearsed: int, shipped: int) -> Optional[str]:
    """The line of a component that the rehearsed build finds and the shipped build would not."""
    view = component.other_view
    if (component.installed_after is not True or view is None or view.found or rehearsed == shipped
            or view.bitness != shipped):
        return None
    where = f"_prerq.conf:{component.line}: " if component.line else "_prerq.conf: "
    return (f'{where}{component.key} "{component.id}" ({component.name}): found by this {rehearsed}-bit build; '
            f"the {shipped}-bit Setup.exe that ships reads {view.path},{view.value} and would not")


def remark(component, rehearsed: int, shipped: int) -> Optional[str]:
    """The report's line under a component where the two views disagree, or None."""
    view = component.other_view
    if view is None or component.installed_after is None or view.found == component.installed_after:
        return None
    who = f"the {view.bitness}-bit Setup.exe that ships" if view.bitness == shipped else f"a {view.bitness}-bit Setup.exe"
    return f"{who} reads {view.path},{view.value} and would {'find it' if view.found else 'not find it'}"


def header(rehearsed: int, shipped: int) -> str:
    if rehearsed == shipped:
        return f"{rehearsed}-bit Setup.exe (the one that ships) under {rehearsed}-bit Wine"
    return (f"{rehearsed}-bit Setup.exe under {rehearsed}-bit Wine, in place of the {shipped}-bit one that ships "
            f"(its registry view checked after the run)")


def document(view: Optional[OtherView]) -> Optional[dict]:
    if view is None:
        return None
    return {"bitness": view.bitness, "key": view.path, "valueName": view.value, "found": view.found}
