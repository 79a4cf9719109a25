/*
 * Holds a fixed table of the checker's rules and looks a rule up in it by its id. Each entry pairs
 * an id and a severity with a short text on what is found and another on what to do about it. The
 * table is built inside a function on first use and shared from then on, so there is no set-up
 * call to make and no order of calls to keep. The lookup goes through that same function and hands
 * back a pointer into the shared table, or null for an id that is not there.
 */
#include "rules/rule_catalogue.h"

#include <algorithm>

namespace prerq {

// Returns the one shared table, building it if this is the first call. Because the table is local
// to the function and not a global, code that runs while other globals are still being initialised
// also gets a finished table. The entries stand grouped by subject, and callers that walk the
// vector see them in that order.
const std::vector<RuleEntry>& RuleCatalogue() {
    using S = Severity;
    // The ids and severities here are written again where findings are added: CheckPackage passes
    // "package-per-user" with Severity::Warning itself and does not read it from this table.
    // Renaming an id or changing a severity therefore means editing both places. One entry can
    // cover several cases: "product-code-mismatch" stands for an ID that is the package's
    // UpgradeCode as well as for one that is another product code, so its text has to fit both.
    // Where a text runs over two lines, the adjacent literals join into one field; a comma between
    // them would shift the fields after it.
    static const std::vector<RuleEntry> kRules = {
        // The file as a whole.
        {"utf16-without-mark", S::Error, "UTF-16 text without a byte-order mark, which the profile API cannot read",
         "save the file as UTF-16LE with a byte-order mark"},
        {"utf16-big-endian-mark", S::Error, "a UTF-16BE byte-order mark, which Windows does not take",
         "save the file as UTF-16LE with a byte-order mark"},
        {"utf8-mark", S::Error, "a UTF-8 byte-order mark, which Windows reads as characters of line 1",
         "save the file without the mark, or as UTF-16LE with a byte-order mark"},
        {"non-ascii-without-mark", S::Warning, "text outside ASCII in a file without a byte-order mark",
         "save the file as UTF-16LE with a byte-order mark, so that no code page decides the text"},
        // Sections and lines.
        {"key-before-section", S::Warning, "a key before any section, which is never read",
         "move the key under [Components] or [Setup]"},
        {"section-repeated", S::Warning, "a section given again, whose keys are never read",
         "merge the keys into the first section of that name"},
        {"section-unknown", S::Warning, "a section that Setup.exe never reads",
         "name it [Components] or [Setup], or remove it"},
        {"no-known-section", S::Warning, "neither [Components] nor [Setup]",
         "put the components under [Components]"},
        {"header-without-bracket", S::Warning, "a section header without ']'", "close the header with ']'"},
        {"line-without-equals", S::Warning, "a line without '=', which gives no value", "write name=value"},
        {"setup-empty", S::Warning, "an empty [Setup] section", "give Num and Cmd_0, or remove the section"},
        // Keys and their numbering.
        {"key-repeated", S::Warning, "a key given again: the first wins", "remove one of the two"},
        {"key-beyond-num", S::Warning, "a key at or beyond Num, which is never read",
         "raise Num, or renumber the keys below it"},
        {"key-never-read", S::Warning, "a key that Setup.exe never reads", "correct its name, or remove it"},
        {"key-numbering", S::Warning, "keys numbered from 1 or with zero-padded indices, and how to renumber them",
         "renumber the keys from 0 in plain decimal, and set Num to their count"},
        {"num-missing", S::Error, "keys without a Num", "add Num, the number of entries"},
        {"num-reads-nothing", S::Error, "a Num that reads no entry while keys exist",
         "write Num as the number of entries"},
        {"num-not-plain", S::Warning, "a Num that is not plain decimal", "write Num in plain decimal digits"},
        {"num-beyond-range", S::Warning, "a Num beyond the 32-bit range", "write Num as the number of entries"},
        {"numbering-gap", S::Error, "indices below Num without any key",
         "give the missing entries, or renumber the keys without gaps"},
        // Values.
        {"quotes-removed", S::Warning, "a value whose enclosing quotes are removed",
         "write the quotes twice to keep them"},
        {"comment-in-value", S::Warning, "a ';' after a value, which is part of it",
         "put the comment on a line of its own"},
        // Presence IDs.
        {"product-code-malformed", S::Error, "an ID that starts with '{' but is no product code",
         "write the product code as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"},
        {"guid-without-braces", S::Error, "a product code without its braces", "write the product code in braces"},
        {"registry-spec-unsplittable", S::Error,
         "a registry value spec that cannot be split into ROOT\\SUBKEY,VALUE",
         "write the ID as ROOT\\SUBKEY,VALUE"},
        {"registry-root-unknown", S::Error, "a registry root that is not in Setup.exe's table",
         "write a root of the table, in capitals, as the finding names them"},
        {"value-name-cut", S::Warning, "a registry value name cut at a space or tab",
         "name a value whose name has no space or tab"},
        {"registry-32-bit-view", S::Note, "a value that the 32-bit Setup.exe reads in the 32-bit registry view",
         "name the value where a 32-bit installer writes it, or check that the installer writes it there"},
        {"registry-64-bit-view", S::Note, "a value that the 64-bit Setup.exe reads in the 64-bit registry view",
         "name the value where a 64-bit installer writes it, or check that the installer writes it there"},
        {"registry-view-mismatch", S::Warning,
         "a value that the installer writes in the other registry view than Setup.exe reads",
         "name the value in the view that the shipped Setup.exe reads (Wow6432Node for a 32-bit installer "
         "behind the 64-bit Setup.exe), or ship the Setup.exe of the installer's bitness"},
        {"registry-id-not-written", S::Warning,
         "a registry value that the package its command installs does not write",
         "name a value from the package's Registry table, unless a custom action or another installer writes it"},
        {"id-missing", S::Warning, "a component without an ID, which always counts as missing",
         "give its product code or registry value"},
        {"id-placeholder", S::Error, "an ID that prerq-check --init left for the author to name",
         "name a registry value that the installer writes, as ROOT\\SUBKEY,VALUE"},
        {"id-weak-family", S::Warning, "a registry value that a whole family of versions passes",
         "name a value that only the version the product needs has"},
        {"product-code-one-build", S::Note, "a product code, which detects one build only",
         "where newer builds must count as installed, detect the product by a registry value"},
        // Names and command lines.
        {"name-missing", S::Warning, "a component without a name", "give the component a Name"},
        {"cmd-missing", S::Error, "a component without a command", "give the component a Cmd"},
        {"cmd-empty", S::Error, "an empty command line", "give the command line"},
        {"program-path-unquoted", S::Error, "a program path with a space and no quotes",
         "write the program path in quotes"},
        {"program-with-percent", S::Warning, "a program path with '%', which is not expanded",
         "start the program through cmd /c"},
        {"program-drive-relative", S::Error, "a program path with a drive and no folder, read in that drive's current folder",
         "name the program relative to the media"},
        {"program-not-on-media", S::Error, "a program that is not on the media",
         "put the program on the media, or correct the path"},
        {"file-not-on-media", S::Error, "a file named by a command line that is not on the media",
         "put the file on the media, or correct the name"},
        // The packages that commands install.
        {"package-unreadable", S::Error, "a package that is not a readable Windows Installer package",
         "rebuild or replace the package"},
        {"product-code-mismatch", S::Error, "an ID that names another product code than its package",
         "write the package's ProductCode as the ID"},
        {"package-per-user", S::Warning, "a package that installs per user",
         "install it per machine (ALLUSERS=1 on the command line), or detect it per user"},
        // The media against its pinned Setup.exe.
        {"pinned-media-changed", S::Error, "a media file that the pinned Setup.exe would refuse to run with",
         "restore the media as it was released, or build and pin Setup.exe again"},
        {"pinned-media-intact", S::Note, "a media that holds every file as its pinned Setup.exe was released with",
         "nothing to do"},
        {"media-not-pinned", S::Note, "a Setup.exe that carries no list of its media's files",
         "pin the media when Setup.exe is built, for it to refuse a changed media"},
        {"pinned-program-not-started", S::Error, "a command whose program the pinned Setup.exe does not start",
         "start a program of the media's list or of the system directory"},
        // The media's Setup.exe.
        {"setup-exe-identity", S::Note,
         "the media's Setup.exe: its version, SHA-256, signer and whether the signature verifies", "nothing to do"},
        {"setup-exe-signer-not-expected", S::Error,
         "a Setup.exe without a verifying signature of the signer that --expect-signer names",
         "sign Setup.exe with the expected certificate"},
        {"allowance-malformed", S::Warning,
         "a comment that starts as an allowance but names no rule or gives no reason",
         "write '; prerq-check: allow RULE because REASON' with a rule id of the catalogue"},
        {"allowance-unused", S::Note, "an allowance that allows no finding",
         "remove the allowance, or move it to the line before the finding it allows"},
    };
    // The reference stays good until the program's statics are destroyed, and since the vector is
    // const and not changed after it is built, its elements do not move. FindRule relies on this
    // when it gives out the address of an entry.
    return kRules;
}

// Gives the entry whose id equals the one asked for, or null when there is none, so a caller has
// to test the result before using it. An empty id gives null too, as no entry has one. The caller
// does not own the entry and must not delete it.
const RuleEntry* FindRule(std::string_view id) {
    // Bound by reference on purpose: with a copy of the vector, the pointer returned below would
    // dangle as soon as this function ends.
    const std::vector<RuleEntry>& rules = RuleCatalogue();
    // The whole id must match, with case: "num-missing" finds its entry, while "num" and
    // "Num-Missing" find nothing. As the id comes as a view with its own length, it may be a piece
    // of a longer text and needs no terminating zero. The search runs from the front, so if an id
    // were entered twice, the later entry could not be reached through here.
    const auto found = std::find_if(rules.begin(), rules.end(), [&](const RuleEntry& rule) { return rule.id == id; });
    // The end iterator refers to no element, so it is tested before it is dereferenced; &* then
    // turns a valid iterator into a plain pointer to the entry in the shared table.
    return found != rules.end() ? &*found : nullptr;
}

}  // namespace prerq
