/*
 * Supplies small configuration files, built in memory, that press on the odd corners of profile
 * parsing: white space, NUL bytes, repeated names, quotes, encodings and line ends.
 * TrickyProfileFiles returns them as a table of a name, the file's bytes and, for some, the reason
 * why Wine and Windows disagree. The helpers before it turn literals into exact bytes, with or
 * without a byte-order mark.
 */
#include "profile_cases.h"

#include <cstddef>

namespace setup {
namespace {

// Why Wine reads a case otherwise than Windows.
const char kWineUtf8Mark[] = "Wine takes the UTF-8 byte-order mark; Windows reads it as three ANSI characters";
const char kWineUtf16BeMark[] = "Wine takes the UTF-16BE byte-order mark; Windows reads the file as ANSI";
const char kWineEmptyName[] =
    "Wine reads the keys above the first header as the section \"\"; Windows reads a \"[]\" header for it";

// The array's length is used because a string built from a plain pointer would end at the first
// NUL inside the text; N - 1 leaves out the literal's own terminator.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Writes the low 16 bits of a character as two bytes: U+65E5 becomes E5 65 in little-endian order
// and 65 E5 in big-endian. A character above U+FFFF would lose its upper bits where wchar_t is
// wider than that.
std::string Utf16(const std::wstring& text, bool bigEndian) {
    std::string bytes;
    for (wchar_t c : text) {
        const char low = static_cast<char>(c & 0xFF), high = static_cast<char>((c >> 8) & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}
std::string Utf16Le(const std::wstring& text) { return "\xFF\xFE" + Utf16(text, false); }
std::string Utf16Be(const std::wstring& text) { return "\xFE\xFF" + Utf16(text, true); }

// UTF-8 of text in the basic multilingual plane, which is all the table holds.
std::string Utf8(const std::wstring& text) {
    std::string bytes;
    for (wchar_t wide : text) {
        const unsigned c = static_cast<unsigned>(wide) & 0xFFFF;
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: for U+00E9, 0xC0 | 3 is C3 and 0x80 | 0x29 is A9.
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Three bytes carry 4, 6 and 6 bits: U+65E5 gives E6 97 A5.
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}
std::string Utf8Bom(const std::wstring& text) { return "\xEF\xBB\xBF" + Utf8(text); }

// The configuration traps, in one file as a release engineer might write it.
const char kTraps[] =
    "; prerequisites\r\n"
    "[Components]\r\n"
    "Num=3 \r\n"
    "ID_0={E8748DB8-0309-44CD-A32C-018AEA402946}\r\n"
    "Name_0 = \"Runtime 1.0\"\r\n"
    "Cmd_00=msiexec /i runtime.msi\r\n"
    "Cmd_01=\"C:\\Program Files\\x\\setup.exe\" /q\r\n"
    "ID_1=hklm\\Software\\Vendor,Install Dir\r\n"
    "Name_1='Quoted'\r\n"
    "ID_2=HKEY_CURRENT_USER\\Software\\Vendor,\r\n"
    "Name_3=beyond Num\r\n"
    "[Setup]\r\n"
    "Num=2\r\n"
    "Cmd_0=C:\\Program Files\\app\\run.exe /x\r\n"
    "Cmd_1 = \"\"\r\n";

}  // namespace

std::vector<ProfileCase> TrickyProfileFiles() {
    const std::string longValue(300, 'v');
    // With its quotes this is 256 characters, and the r value in the table is 257. For a buffer of
    // 256, ReadProfileString returns 254 characters of either: the q value whole, the r value one
    // short.
    std::string longQuoted = "\"" + std::string(254, 'q') + "\"";
    // One literal is split between \x1A and b, as the hex escape would otherwise take in the b.
    // The lone byte added to the odd-length UTF-16 text has no partner, so Utf16FromBytes drops
    // it.
    return {
        {"traps", kTraps},
        {"white space", "  [ Components ]  \r\n\t Num \t=\t 2 \t\r\n\vName_0\f=\f a  b \v\r\n"
                        "Name_1 =\x1A x \x1A\r\n\xA0Key\xA0=\xA0v\xA0\r\nInstall Dir = C:\\x y \r\n"},
        {"control z", "[Setup]\r\nNum=1\x1A\r\nCmd_0=a\x1A" "b\r\n\x1A\r\nCmd_1=after\r\n\x1A"},
        {"nul bytes", Bytes("[Setup]\r\nNum=2\r\nCmd_0=a\0b\r\nCm\0d_1=x\r\n\0lead=1\r\n"
                            "tail\0=2\r\nq=\"v\"\0z\r\nr=\"v\0\"\r\n[Com\0ponents]\r\nNum=1\r\n"
                            "[A \0 B]\r\nk=1\r\n\0\r\n")},
        {"duplicates", "[Setup]\r\nNum=1\r\nCmd_0=first\r\ncmd_0=second\r\nCMD_0=third\r\n"
                       "[Components]\r\nNum=1\r\n[setup]\r\nNum=5\r\nExtra=1\r\n[Components]\r\nName_0=x\r\n"
                       "[Other]\r\nk\r\nk=after a line without equals\r\n"},
        {"before any section", "Num=4\r\nCmd_0=top\r\n[Setup]\r\nNum=1\r\n[]\r\nCmd_1=empty name\r\n", kWineEmptyName},
        {"headers", "[Setup\r\nNum=1\r\n[Components] junk\r\nNum=1\r\n[D]]\r\nd=1\r\n[E]x]\r\ne=1\r\n"
                    "[A=7\r\n[\r\n[]\r\n[ ]\r\nk=v\r\n", kWineEmptyName},
        {"comments and odd keys", "[S]\r\n;c=1\r\n ;d=2\r\n#h=3\r\n=empty name\r\n==two\r\nno equals\r\n"
                                  "a=b=c\r\n=x\r\n;c\r\n=y\r\n\r\n=z\r\n[T]\r\n=first is empty\r\nx=1\r\n"},
        {"empty names", Bytes("[S]\r\nb=1\r\n\0a=1\r\n=b\r\nc=1\r\n\0junk\r\n=c\r\nd=1\r\n=e\r\n\0k=2\r\n"
                              "e=1\r\n=f\r\n\0j\r\n=g\r\nno\r\n=h\r\n")},
        {"quotes", "[Q]\r\nq1=\"abc\"\r\nq2='abc'\r\nq3=\"abc'\r\nq4=\"\r\nq5=\"\"\r\nq6=\" a b \"\r\n"
                   "q7= \"x\" \r\nq8=\"a\"b\"\r\nq9=x\"y\"\r\nq10=''\r\nq11='\r\n"},
        {"letter case", Utf8Bom(L"[Section]\r\nKey=1\r\n[\u00C4rger]\r\n\u00E9t\u00E9=2\r\n\u00C9T\u00C9=3\r\n"
                                L"[\u00E4rger]\r\nz=4\r\n"), kWineUtf8Mark},
        {"letter case, utf-16le", Utf16Le(L"[Section]\r\nKey=1\r\n[\u00C4rger]\r\n\u00E9t\u00E9=2\r\n\u00C9T\u00C9=3\r\n"
                                          L"[\u00E4rger]\r\nz=4\r\n")},
        {"utf-16le", Utf16Le(L"[Components]\r\nNum=1\r\nName_0=\u65E5\u672C\u8A9E\r\n"
                             L"\u3000Key\u3000=\u3000v\u3000\r\n\x00A0x=1\r\n")},
        {"utf-16le without mark", Utf16(L"[Components]\r\nNum=1\r\nName_0=x\r\n", false)},
        {"utf-16le odd length", Utf16Le(L"[S]\r\nk=12\r\n") + "3"},
        {"utf-16be", Utf16Be(L"[Setup]\r\nNum=1\r\nCmd_0=\u30BB\u30C3\u30C8\u30A2\u30C3\u30D7.exe\r\n"), kWineUtf16BeMark},
        {"utf-8 with mark", Utf8Bom(L"[Components]\r\nNum=1\r\nName_0=\u65E5\u672C\u8A9E\r\n") +
                                "Bad=\xC3|\x80|\xE6\x97|\xED\xA0\x80|\xF4\x90\x80\x80|\xF0\x9F\x98\x80\r\n"
                                "End=\xE6", kWineUtf8Mark},
        {"utf-8 without mark", Utf8(L"[Components]\r\nNum=1\r\nName_0=\u65E5\u672C\u8A9E\u30E9\u30F3\u30BF\u30A4\u30E0\r\n"
                                    L"[\u8A2D\u5B9A]\r\n\u540D\u524D=\u5024\r\n")},
        {"code page 932 bytes", "[Components]\r\nName_0=\x93\xFA\x96\x7B\x8C\xEA\r\n[\x90\xDD\x92\xE8]\r\n"
                                "\x96\xBC=\x5C\r\nBad=\x81\x7F|\xA0|\xFD|\x80|\x81\r\nLead=\x81"},
        {"code page 1252 bytes", "[Components]\r\nName_0=Caf\xE9 \x80 \x81\x8D\x9F\r\n[\xC4]\r\n\xE9=1\r\n\xC9=2\r\n"},
        {"cr only", "[Setup]\rNum=2\rCmd_0=a\rCmd_1=b\r\r[Components]\rNum=1\r"},
        {"mixed line ends", "[Setup]\nNum=2\r\nCmd_0=a\r\r\nCmd_1=b\n\r\n\n[X]\n\rk=1"},
        {"long values", "[Setup]\r\nNum=3\r\nCmd_0=" + longValue + "\r\nCmd_1=" + longQuoted +
                            "\r\nCmd_2=\"" + std::string(255, 'r') + "\"\r\nBig=" + std::string(100000, 'b') + "\r\n"},
        {"empty", ""},
        {"mark only", "\xEF\xBB\xBF"},
        {"partial mark", "\xEF\xBB[Setup]\r\nNum=1\r\n", kWineEmptyName},
        {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF[Setup]\r\nNum=1\r\n", kWineUtf8Mark},
    };
}

}  // namespace setup
