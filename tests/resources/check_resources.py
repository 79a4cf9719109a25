#!/usr/bin/env python3
"""Checks what Setup.exe declares to Windows, read from the executable's own resources: the
dialog templates in both languages, the manifest (for the processor architecture of the
executable), the version block and the icon group."""
import argparse
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 14, 16, 24
NEUTRAL, JAPANESE = 0, 1041

WS_POPUP, WS_CHILD, WS_VISIBLE = 0x80000000, 0x40000000, 0x10000000
WS_CAPTION, WS_BORDER, WS_SYSMENU = 0x00C00000, 0x00800000, 0x00080000
WS_VSCROLL, WS_GROUP, WS_TABSTOP = 0x00200000, 0x00020000, 0x00010000
DS_SETFONT, DS_MODALFRAME, DS_FIXEDSYS = 0x40, 0x80, 0x0008
DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS
WS_EX_APPWINDOW, WS_EX_STATICEDGE = 0x00040000, 0x00020000
BS_PUSHBUTTON, BS_DEFPUSHBUTTON = 0x0, 0x1
SS_LEFT, SS_CENTERIMAGE = 0x0, 0x200
ES_MULTILINE, ES_AUTOHSCROLL, ES_READONLY = 0x4, 0x80, 0x800
PBS_SMOOTH = 0x1
IDOK, IDCANCEL, IDC_STATIC = 1, 2, 0xFFFFFFFF
# The manifest's processorArchitecture for the PE file's machine: a process binds only the
# Common-Controls assembly of its own architecture.
MANIFEST_ARCHITECTURES = {0x014C: "x86", 0x8664: "amd64"}


def pe_header(data):
    """Offset of the PE signature."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    return pe


def pe_machine(path):
    data = open(path, "rb").read()
    return struct.unpack_from("<H", data, pe_header(data) + 4)[0]


def read_resources(path):
    """{(type, name, language): bytes} of every resource in a PE file."""
    data = open(path, "rb").read()
    pe = pe_header(data)
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    spans = []
    for i in range(sections):
        vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, table + i * 40 + 8)
        spans.append((vaddr, max(vsize, rsize), raw))

    def offset(rva):
        for vaddr, size, raw in spans:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raw
        raise ValueError(hex(rva))

    base = offset(resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            yield name, target

    found = {}
    for rtype, t in entries(0):
        for name, n in entries(t & 0x7FFFFFFF):
            for lang, leaf in entries(n & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                found[(rtype, name, lang)] = data[offset(rva):offset(rva) + size]
    return found


class Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def align(self, n=4):
        self.pos = (self.pos + n - 1) // n * n

    def sz_or_ord(self):
        first = struct.unpack_from("<H", self.data, self.pos)[0]
        if first == 0xFFFF:
            self.pos += 4
            return struct.unpack_from("<H", self.data, self.pos - 2)[0]
        return self.string()

    def string(self):
        end = self.pos
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        text = self.data[self.pos:end].decode("utf-16-le")
        self.pos = end + 2
        return text


def parse_dialog(data):
    r = Reader(data)
    version, signature = r.take("HH")
    assert (version, signature) == (1, 0xFFFF), "not a DIALOGEX template"
    _help, ex_style, style, count, x, y, cx, cy = r.take("IIIHhhhh")
    menu, cls, caption = r.sz_or_ord(), r.sz_or_ord(), r.string()
    font = None
    if style & DS_SETFONT:
        points, weight, italic, charset = r.take("HHBB")
        font = (points, r.string(), charset)
    items = []
    for _ in range(count):
        r.align()
        _help_id, item_ex, item_style, ix, iy, icx, icy, item_id = r.take("IIIhhhhI")
        item_class = r.sz_or_ord()
        title = r.sz_or_ord()
        extra = r.take("H")
        r.pos += extra
        items.append(dict(id=item_id, style=item_style, ex=item_ex, rect=(ix, iy, icx, icy),
                          # a class by ordinal or by name, which Windows compares without case
                          cls={0x80: "button", 0x81: "edit", 0x82: "static"}.get(item_class, str(item_class).lower()),
                          text=title))
    return dict(style=style, ex=ex_style, rect=(x, y, cx, cy), caption=caption, font=font, items=items,
                menu=menu, cls=cls)


SETUP_TEXTS = {
    NEUTRAL: ("Setup", "Install", "Cancel", "The following components will be installed on your machine:",
              "Do you wish to install these components?", "If you choose Cancel, setup will exit."),
    JAPANESE: ("セットアップ", "インストール", "キャンセル", "次のコンポーネントがコンピュータにインストールされます。",
               "これらのコンポーネントをインストールします。よろしいですか？",
               "[キャンセル]をクリックすると、セットアップを終了します。"),
}
WAIT_TEXTS = {NEUTRAL: ("Installing", "Cancel"), JAPANESE: ("インストールしています...", "キャンセル")}


def expected_setup_dialog(lang):
    caption, install, cancel, line1, line2, line3 = SETUP_TEXTS[lang]
    static = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT
    return dict(
        style=WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SHELLFONT | (WS_SYSMENU if lang == NEUTRAL else 0),
        ex=WS_EX_APPWINDOW, rect=(0, 0, 255, 149), caption=caption, font=(9, "MS Shell Dlg", 128),
        menu="", cls="",
        items=[
            dict(id=IDOK, cls="button", text=install, rect=(52, 128, 67, 14), ex=0,
                 style=WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON),
            dict(id=IDCANCEL, cls="button", text=cancel, rect=(135, 128, 67, 14), ex=0,
                 style=WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON),
            dict(id=IDC_STATIC, cls="static", text=line1, rect=(7, 6, 241, 8), ex=0, style=static),
            dict(id=1000, cls="edit", text="", rect=(7, 27, 241, 58), ex=WS_EX_STATICEDGE,
                 style=WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE
                 | ES_AUTOHSCROLL | ES_READONLY),
            dict(id=IDC_STATIC, cls="static", text=line2, rect=(7, 88, 241, 8), ex=0, style=static | SS_CENTERIMAGE),
            dict(id=IDC_STATIC, cls="static", text=line3, rect=(7, 105, 241, 8), ex=0, style=static | SS_CENTERIMAGE),
        ])


def expected_wait_dialog(lang):
    caption, cancel = WAIT_TEXTS[lang]
    return dict(
        style=WS_POPUP | WS_CAPTION | DS_SHELLFONT, ex=0, rect=(0, 0, 251, 65), caption=caption,
        font=(9, "MS Shell Dlg", 128), menu="", cls="",
        items=[
            dict(id=IDOK, cls="button", text="OK", rect=(74, 46, 43, 13), ex=0,
                 style=WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON),
            dict(id=IDCANCEL, cls="button", text=cancel, rect=(133, 46, 43, 13), ex=0,
                 style=WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON),
            dict(id=1001, cls="msctls_progress32", text="", rect=(20, 28, 211, 13), ex=0,
                 style=WS_CHILD | WS_VISIBLE | PBS_SMOOTH),
            dict(id=IDC_STATIC, cls="static", text="", rect=(6, 6, 239, 12), ex=0,
                 style=WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT),
        ])


def version_strings(data):
    """The fixed file info's versions and the string table of a VS_VERSIONINFO block."""
    r = Reader(data)
    _length, value_length, _type = r.take("HHH")
    assert r.string() == "VS_VERSION_INFO"
    r.align()
    fixed = struct.unpack_from("<13I", data, r.pos)
    assert fixed[0] == 0xFEEF04BD
    versions = (fixed[2], fixed[3], fixed[4], fixed[5])
    r.pos += value_length
    strings, tables = {}, []

    def walk(start, end, depth):
        pos = start
        while pos < end:
            block = Reader(data, pos)
            length, vlen, vtype = block.take("HHH")
            key = block.string()
            block.align()
            if depth == 2:
                strings[key] = data[block.pos:block.pos + max(0, vlen * 2 - 2)].decode("utf-16-le")
            else:
                if depth == 1 and key != "Translation":
                    tables.append(key)
                if key == "Translation":
                    strings["Translation"] = struct.unpack_from("<HH", data, block.pos)
                else:
                    walk(block.pos + (vlen * (2 if vtype else 1)), pos + length, depth + 1)
            pos = (pos + length + 3) // 4 * 4

    r.align()
    walk(r.pos, len(data), 0)
    return versions, strings, tables


def ico_images(path):
    """The images of an .ico file, in its order: [(width, height, bits, data)]."""
    with open(path, "rb") as f:
        data = f.read()
    _reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert kind == 1, f"{path} is not an icon file"
    images = []
    for i in range(count):
        width, height, _colors, _r, _planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((width or 256, height or 256, bits, data[offset:offset + size]))
    return images


# What the build was configured with (cmake/vendor.cmake): the project's own values unless the
# command line names others.
VENDOR = {"CompanyName": "Setup Prerequisites Project", "ProductName": "Setup Prerequisites",
          "FileDescription": "Setup Prerequisite files",
          "LegalCopyright": "Copyright (C) 2026 Setup Prerequisites Project", "ProductVersion": "1.1.0.0"}


class SetupResources(unittest.TestCase):
    maxDiff = None
    resources = {}
    vendor = dict(VENDOR)
    icon = None        # the .ico the build took its icon from
    drawn_icon = True  # the project's own icon, whose nine images are fixed
    machine = 0

    def resource(self, rtype, name, lang):
        self.assertIn((rtype, name, lang), self.resources, f"resource type {rtype} name {name} language {lang}")
        return self.resources[(rtype, name, lang)]

    def test_dialogs_in_both_languages(self):
        for lang in (NEUTRAL, JAPANESE):
            for name, expected in ((102, expected_setup_dialog(lang)), (130, expected_wait_dialog(lang))):
                with self.subTest(dialog=name, language=lang):
                    self.assertEqual(parse_dialog(self.resource(RT_DIALOG, name, lang)), expected)
        dialogs = sorted(k for k in self.resources if k[0] == RT_DIALOG)
        self.assertEqual(dialogs, [(RT_DIALOG, 102, NEUTRAL), (RT_DIALOG, 102, JAPANESE),
                                   (RT_DIALOG, 130, NEUTRAL), (RT_DIALOG, 130, JAPANESE)])

    def test_manifest(self):
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "ws": "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}
        self.assertIn(self.machine, MANIFEST_ARCHITECTURES, "machine of the executable")
        architecture = MANIFEST_ARCHITECTURES[self.machine]
        root = ET.fromstring(self.resource(RT_MANIFEST, 1, NEUTRAL))
        self.assertEqual(root.tag, "{urn:schemas-microsoft-com:asm.v1}assembly")
        own = root.find("v1:assemblyIdentity", ns)
        self.assertEqual((own.get("name"), own.get("processorArchitecture")), ("Setup", architecture))
        controls = root.find("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
        self.assertEqual({k: controls.get(k) for k in ("type", "name", "version", "processorArchitecture", "language",
                                                        "publicKeyToken")},
                         dict(type="win32", name="Microsoft.Windows.Common-Controls", version="6.0.0.0",
                              processorArchitecture=architecture, language="*", publicKeyToken="6595b64144ccf1df"))
        level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("requireAdministrator", "false"))
        dpi = root.find("v3:application/v3:windowsSettings/ws:dpiAware", ns)
        self.assertEqual(dpi.text.strip(), "true")

    def test_version_block(self):
        versions, strings, tables = version_strings(self.resource(RT_VERSION, 1, NEUTRAL))
        product = [int(n) for n in self.vendor["ProductVersion"].split(".")]
        self.assertEqual(versions, (0x00010001, 0, product[0] << 16 | product[1], product[2] << 16 | product[3]))
        self.assertEqual(tables, ["000004e4"])  # language neutral, code page 1252
        self.assertEqual(strings["Translation"], (0, 1252))
        # The file version and the file's names are the program's; the rest is the vendor's.
        expected = dict(self.vendor, InternalName="Setup.exe", OriginalFilename="Setup.exe", FileVersion="1.1.0.0")
        self.assertEqual({key: strings.get(key) for key in expected}, expected)

    def icon_group(self):
        """The images of icon group 128: [(width, height, bits, data)], in the group's order."""
        group = self.resource(RT_GROUP_ICON, 128, NEUTRAL)
        _reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual(kind, 1)
        images = []
        for i in range(count):
            width, height, _colors, _r, _planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            icon = self.resource(RT_ICON, icon_id, NEUTRAL)
            self.assertEqual(len(icon), size)
            images.append((width or 256, height or 256, bits, icon))
        return images

    def test_icon_is_the_configured_file(self):
        if self.icon is None:
            self.skipTest("no --icon given")
        self.assertEqual(self.icon_group(), ico_images(self.icon))

    def test_icon_group_has_nine_images(self):
        if not self.drawn_icon:
            self.skipTest("a vendor's icon: its images are the vendor's choice")
        group = self.resource(RT_GROUP_ICON, 128, NEUTRAL)
        _reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((kind, count), (1, 9))
        images = set()
        for i in range(count):
            width, height, _colors, _r, _planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            images.add((width or 256, height or 256, bits))
            icon = self.resource(RT_ICON, icon_id, NEUTRAL)
            self.assertEqual(len(icon), size)
            header_size, bmp_width, bmp_height, _planes, bmp_bits = struct.unpack_from("<IiiHH", icon, 0)
            self.assertEqual((header_size, bmp_width, bmp_height, bmp_bits), (40, width, 2 * height, bits))
        self.assertEqual(images, {(s, s, b) for s in (48, 32, 16) for b in (4, 8, 32)})


def main():
    parser = argparse.ArgumentParser(description="Check Setup.exe's resources.")
    parser.add_argument("exe")
    parser.add_argument("--icon", help="the .ico file the build took its icon from")
    parser.add_argument("--vendor-icon", action="store_true", help="--icon is a vendor's, not the drawn one")
    for key in VENDOR:
        parser.add_argument("--" + key, metavar="TEXT", help=f"the configured {key}")
    args, rest = parser.parse_known_args()
    SetupResources.resources = read_resources(args.exe)
    SetupResources.machine = pe_machine(args.exe)
    SetupResources.icon = args.icon
    SetupResources.drawn_icon = not args.vendor_icon
    for key in VENDOR:
        if getattr(args, key) is not None:
            SetupResources.vendor[key] = getattr(args, key)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
