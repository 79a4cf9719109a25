"""What a rehearsal decides about the build that ships, without Wine: the program of a command
line and its bitness on the media (checker/rehearse/programs.py), and the verdict of the two
registry views (checker/rehearse/views.py)."""

import struct
import sys
import tempfile
import unittest
from pathlib import Path
from types import SimpleNamespace

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "checker" / "rehearse"))
import programs  # noqa: E402
import rehearsal  # noqa: E402
import views  # noqa: E402


def pe(machine: int) -> bytes:
    head = bytearray(0x200)
    head[:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x80)
    head[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", head, 0x84, machine)
    return bytes(head)


class ProgramsOnTheMedia(unittest.TestCase):
    def setUp(self):
        self.media = Path(tempfile.mkdtemp())
        (self.media / "sub dir").mkdir()
        (self.media / "Old32.exe").write_bytes(pe(0x014C))
        (self.media / "sub dir" / "New64.EXE").write_bytes(pe(0x8664))
        (self.media / "runtime.msi").write_bytes(b"not a program")

    def test_the_program_that_a_line_starts(self):
        for command, expected in [
            ("Old32.exe /S", "Old32.exe"),
            ("  old32 /S", "Old32.exe"),  # no extension: .exe, letter case ignored
            ('"sub dir\\new64.exe" /q', "sub dir/New64.EXE"),
            ("sub dir\\New64.exe", None),  # unquoted: "sub" is the program
            ("msiexec /i runtime.msi", None),  # a system program
            ("C:\\Windows\\Old32.exe", None),  # not the media's
            ("", None),
        ]:
            with self.subTest(command=command):
                found = programs.program_on_media(self.media, command)
                self.assertEqual(found.relative_to(self.media).as_posix() if found else None, expected)

    def test_only_32_bit_programs_and_only_where_the_host_cannot_run_them(self):
        commands = [("Cmd_0", 5, "Old32.exe /S"), ("Cmd_1", 8, '"sub dir\\New64.exe"'), ("Cmd_0", 12, "old32")]
        self.assertEqual(programs.unrunnable(self.media, commands, rehearsal.pe_bitness, lambda: False),
                         ["Old32.exe (Cmd_0, line 5)", "Old32.exe (Cmd_0, line 12)"])
        self.assertEqual(programs.unrunnable(self.media, commands, rehearsal.pe_bitness, lambda: True), [])


def component(installed_after, found, bitness=32):
    view = views.OtherView(bitness, "HKLM\\Software\\Wow6432Node\\V", "Version", found)
    return SimpleNamespace(installed_after=installed_after, other_view=view, line=7, key="ID_0",
                           id="HKLM\\Software\\V,Version", name="V 1.0")


class TwoViewsOneVerdict(unittest.TestCase):
    def test_a_fault_only_where_the_shipped_build_would_miss_what_the_rehearsed_one_finds(self):
        # (installed after, other view found, view's bitness, rehearsed, shipped): a fault?
        for installed, found, bitness, rehearsed, shipped, fault in [
            (True, False, 32, 64, 32, True),
            (True, True, 32, 64, 32, False),
            (False, True, 32, 64, 32, False),  # the rehearsed build's own fault, told elsewhere
            (True, False, 32, 64, 64, False),  # the rehearsed build is the one that ships
            (True, False, 64, 32, 32, False),  # only a 64-bit build would miss it
        ]:
            with self.subTest(installed=installed, found=found, rehearsed=rehearsed, shipped=shipped):
                line = views.fault(component(installed, found, bitness), rehearsed, shipped)
                self.assertEqual(line is not None, fault)
        self.assertEqual(views.fault(component(True, False), 64, 32),
                         '_prerq.conf:7: ID_0 "HKLM\\Software\\V,Version" (V 1.0): found by this 64-bit build; '
                         "the 32-bit Setup.exe that ships reads HKLM\\Software\\Wow6432Node\\V,Version and would not")

    def test_the_key_each_bitness_reads(self):
        for root, subkey, bitness, expected in [
            ("HKLM", "Software\\V", 32, "HKLM\\Software\\Wow6432Node\\V"),
            ("HKEY_LOCAL_MACHINE", "SOFTWARE\\V", 32, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\V"),
            ("HKLM", "Software\\V", 64, "HKLM\\Software\\V"),
            ("HKLM", "Software\\Classes\\V", 32, "HKLM\\Software\\Classes\\V"),
            ("HKLM", "Software\\Wow6432Node\\V", 32, "HKLM\\Software\\Wow6432Node\\V"),
            ("HKCU", "Software\\V", 32, "HKCU\\Software\\V"),
            ("HKLM", "System\\V", 32, "HKLM\\System\\V"),
        ]:
            with self.subTest(root=root, subkey=subkey, bitness=bitness):
                self.assertEqual(views.view_path(root, subkey, bitness), expected)

    def test_the_build_that_ships(self):
        media = Path(tempfile.mkdtemp())
        self.assertEqual(views.shipped_bitness(media, False, 64, rehearsal.pe_bitness), 64)
        self.assertEqual(views.shipped_bitness(media, True, 64, rehearsal.pe_bitness), 32)  # the product's
        (media / "Setup.exe").write_bytes(pe(0x8664))
        self.assertEqual(views.shipped_bitness(media, True, 64, rehearsal.pe_bitness), 64)


if __name__ == "__main__":
    unittest.main()
