// The report as SARIF 2.1.0, the format that code-scanning services read: each finding a result
// with its rule's stable id, its level, its message and its line in the file.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "report/json_text.h"
#include "report/report.h"
#include "rules/rule_catalogue.h"
#include "version.h"

namespace prerq {
namespace {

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
        // A rule that the catalogue lacks is described by its id (a test keeps that from
        // happening).
        const RuleEntry* described = FindRule(f.rule);
        rules += index ? ",\n            " : "\n            ";
        rules += "{\"id\": ";
        AppendString(rules, f.rule);
        rules += ", \"shortDescription\": {\"text\": ";
        AppendString(rules, described ? described->finds : f.rule);
        rules += "}";
        if (described) {
            rules += ", \"help\": {\"text\": ";
            AppendString(rules, described->help);
            rules += "}, \"defaultConfiguration\": {\"level\": \"" + ToUtf8(SeverityName(described->level)) + "\"}";
        }
        rules += "}";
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
