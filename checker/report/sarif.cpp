// The report as SARIF 2.1.0, the format that code-scanning services read: each finding a result
// with its rule's stable id, its level, its message and its line in the file.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "report/json_text.h"
#include "report/report.h"
#include "version.h"

namespace prerq {
namespace {

// What each rule finds, in a line: SARIF's shortDescription of the rule.
const std::map<std::string, const char*>& RuleDescriptions() {
    static const std::map<std::string, const char*> kRules = {
        {"utf16-without-mark", "UTF-16 text without a byte-order mark, which the profile API cannot read"},
        {"utf16-big-endian-mark", "a UTF-16BE byte-order mark, which Windows does not take"},
        {"utf8-mark", "a UTF-8 byte-order mark, which Windows reads as characters of line 1"},
        {"key-before-section", "a key before any section, which is never read"},
        {"section-repeated", "a section given again, whose keys are never read"},
        {"section-unknown", "a section that Setup.exe never reads"},
        {"no-known-section", "neither [Components] nor [Setup]"},
        {"header-without-bracket", "a section header without ']'"},
        {"line-without-equals", "a line without '=', which gives no value"},
        {"setup-empty", "an empty [Setup] section"},
        {"non-ascii-without-mark", "text outside ASCII in a file without a byte-order mark"},
        {"key-repeated", "a key given again: the first wins"},
        {"key-beyond-num", "a key at or beyond Num, which is never read"},
        {"key-never-read", "a key that Setup.exe never reads"},
        {"num-missing", "keys without a Num"},
        {"num-reads-nothing", "a Num that reads no entry while keys exist"},
        {"num-not-plain", "a Num that is not plain decimal"},
        {"num-beyond-range", "a Num beyond the 32-bit range"},
        {"numbering-gap", "indices below Num without any key"},
        {"key-numbering", "keys numbered from 1 or with zero-padded indices, and how to renumber them"},
        {"quotes-removed", "a value whose enclosing quotes are removed"},
        {"comment-in-value", "a ';' after a value, which is part of it"},
        {"product-code-malformed", "an ID that starts with '{' but is no product code"},
        {"guid-without-braces", "a product code without its braces"},
        {"registry-spec-unsplittable", "a registry value spec that cannot be split into ROOT\\SUBKEY,VALUE"},
        {"registry-root-unknown", "a registry root that is not in Setup.exe's table"},
        {"value-name-cut", "a registry value name cut at a space or tab"},
        {"registry-32-bit-view", "a value that the 32-bit Setup.exe reads in the 32-bit registry view"},
        {"registry-64-bit-view", "a value that the 64-bit Setup.exe reads in the 64-bit registry view"},
        {"registry-view-mismatch", "a value that the installer writes in the other registry view than Setup.exe reads"},
        {"registry-id-not-written", "a registry value that the package its command installs does not write"},
        {"id-missing", "a component without an ID, which always counts as missing"},
        {"name-missing", "a component without a name"},
        {"cmd-missing", "a component without a command"},
        {"cmd-empty", "an empty command line"},
        {"program-path-unquoted", "a program path with a space and no quotes"},
        {"program-with-percent", "a program path with '%', which is not expanded"},
        {"program-not-on-media", "a program that is not on the media"},
        {"file-not-on-media", "a file named by a command line that is not on the media"},
        {"package-unreadable", "a package that is not a readable Windows Installer package"},
        {"product-code-mismatch", "an ID that names another product code than its package"},
        {"package-per-user", "a package that installs per user"},
        {"product-code-one-build", "a product code, which detects one build only"},
        {"id-weak-family", "a registry value that a whole family of versions passes"},
        {"id-placeholder", "an ID that prerq-check --init left for the author to name"},
        {"pinned-media-changed", "a media file that the pinned Setup.exe would refuse to run with"},
        {"pinned-program-not-started", "a command whose program the pinned Setup.exe does not start"},
        {"pinned-media-intact", "a media that holds every file as its pinned Setup.exe was released with"},
        {"media-not-pinned", "a Setup.exe that carries no list of its media's files"},
        {"setup-exe-identity", "the media's Setup.exe: its version, SHA-256, signer and whether the signature verifies"},
        {"setup-exe-signer-not-expected", "a Setup.exe without a verifying signature of the signer that --expect-signer names"},
        {"allowance-malformed", "a comment that starts as an allowance but names no rule or gives no reason"},
        {"allowance-unused", "an allowance that allows no finding"},
    };
    return kRules;
}

void AppendString(std::string& out, const std::string& utf8) { out += JsonString(utf8); }

// The file as a URI reference: relative paths stay relative (to the folder the check ran in),
// absolute ones become file: URIs; backslashes become slashes, and everything but the
// unreserved characters and the separators is percent-encoded as UTF-8.
std::string FileUri(const std::wstring& file) {
    std::string path = ToUtf8(file);
    for (char& c : path) c = c == '\\' ? '/' : c;
    std::string prefix;
    if (path.size() >= 2 && path[1] == ':')
        prefix = "file:///";
    else if (!path.empty() && path[0] == '/')
        prefix = path.compare(0, 2, "//") == 0 ? "file:" : "file://";
    std::string uri;
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || (c == ':' && !prefix.empty());
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
            uri += escaped;
        }
    }
    return prefix + uri;
}

}  // namespace

bool IsKnownRule(const std::string& rule) { return RuleDescriptions().count(rule) != 0; }

std::string FormatSarif(const Report& r) {
    // The rules that this run's findings name, in the order first met; results point at them.
    // The allowed findings come after the others, marked as suppressed in the source.
    std::vector<const Finding*> results;
    for (const Finding& f : r.findings) results.push_back(&f);
    for (const Finding& f : r.suppressed) results.push_back(&f);
    std::map<std::string, int> ruleIndex;
    std::string rules;
    for (const Finding* result : results) {
        const Finding& f = *result;
        if (ruleIndex.count(f.rule)) continue;
        const int index = static_cast<int>(ruleIndex.size());
        ruleIndex.emplace(f.rule, index);
        const auto described = RuleDescriptions().find(f.rule);
        rules += index ? ",\n            " : "\n            ";
        rules += "{\"id\": ";
        AppendString(rules, f.rule);
        rules += ", \"shortDescription\": {\"text\": ";
        AppendString(rules, described != RuleDescriptions().end() ? described->second : f.rule.c_str());
        rules += "}}";
    }

    std::string out =
        "{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n  \"version\": \"2.1.0\",\n"
        "  \"runs\": [{\n    \"tool\": {\"driver\": {\"name\": \"prerq-check\", \"version\": \"" SETUP_VERSION_TEXT
        "\",\n        \"rules\": [" + rules + "]}},\n    \"artifacts\": [{\"location\": {\"uri\": ";
    const std::string uri = FileUri(r.file);
    AppendString(out, uri);
    out += "}}],\n    \"results\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Finding& f = *results[i];
        out += i ? ",\n      " : "\n      ";
        out += "{\"ruleId\": ";
        AppendString(out, f.rule);
        out += ", \"ruleIndex\": " + std::to_string(ruleIndex[f.rule]) + ", \"level\": \"" +
               ToUtf8(SeverityName(f.severity)) + "\", \"message\": {\"text\": ";
        AppendString(out, ToUtf8(f.message));
        out += "},\n       \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": ";
        AppendString(out, uri);
        out += ", \"index\": 0}";
        if (f.line > 0) out += ", \"region\": {\"startLine\": " + std::to_string(f.line) + "}";
        out += "}}]";
        // The further lines of the same fact, then the findings that it explains, with their own
        // level and message.
        std::string related;
        int id = 0;
        const auto addRelated = [&](int line, const std::string* text) {
            related += id ? ",\n         " : "\n         ";
            related += "{\"id\": " + std::to_string(id++) + ", \"physicalLocation\": {\"artifactLocation\": {\"uri\": ";
            AppendString(related, uri);
            related += ", \"index\": 0}";
            if (line > 0) related += ", \"region\": {\"startLine\": " + std::to_string(line) + "}";
            related += "}";
            if (text) {
                related += ", \"message\": {\"text\": ";
                AppendString(related, *text);
                related += "}";
            }
            related += "}";
        };
        for (int line : f.alsoLines) addRelated(line, nullptr);
        for (const Finding& follower : f.follows) {
            const std::string text = ToUtf8(SeverityName(follower.severity)) + ": " + ToUtf8(follower.message);
            addRelated(follower.line, &text);
        }
        if (!related.empty()) out += ",\n       \"relatedLocations\": [" + related + "]";
        if (f.suppression) {
            out += ",\n       \"suppressions\": [{\"kind\": \"inSource\", \"justification\": ";
            AppendString(out, ToUtf8(f.suppression->justification));
            out += ", \"location\": {\"physicalLocation\": {\"artifactLocation\": {\"uri\": ";
            AppendString(out, uri);
            out += ", \"index\": 0}, \"region\": {\"startLine\": " + std::to_string(f.suppression->line) + "}}}}]";
        }
        out += "}";
    }
    out += "]\n  }]\n}\n";
    return out;
}

}  // namespace prerq
