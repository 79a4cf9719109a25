// The trace's catalogue against what else spells its lines: docs/trace.md's table of them and the
// rehearsal's copy of the formats (checker/rehearse/trace_catalogue.json), from which the
// rehearsal makes the patterns that read a run's trace. A line reworded in the catalogue fails
// here until both follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "trace_catalogue.h"

namespace setup {
namespace {

const std::string kSourceDir = SETUP_SOURCE_DIR;
const char kRehearsalCopy[] = "checker/rehearse/trace_catalogue.json";

// The formats are ASCII, so that the docs, the JSON and a viewer's code page show them alike.
std::string Ascii(const wchar_t* text) {
    std::string narrow;
    for (; *text; ++text) narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    return narrow;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The rehearsal's copy, as the catalogue makes it: one "name": "format" a line, in the
// catalogue's order.
std::string RehearsalCopy() {
    std::string json = "{\n  \"prefix\": \"" + Ascii(kTracePrefix) + "\",\n  \"lines\": {\n";
    for (std::size_t i = 0; i < kTraceLineCount; ++i) {
        json += "    \"" + std::string(kTraceCatalogue[i].name) + "\": \"";
        for (const char c : Ascii(kTraceCatalogue[i].format)) {
            if (c == '"' || c == '\\') json += '\\';
            json += c;
        }
        json += i + 1 < kTraceLineCount ? "\",\n" : "\"\n";
    }
    return json + "  }\n}\n";
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The rows of docs/trace.md's table of lines: "| `name` | `format` | when |", name -> format.
std::map<std::string, std::string> DocumentedLines(std::string& problem) {
    std::istringstream docs(ReadFile(kSourceDir + "/docs/trace.md"));
    std::map<std::string, std::string> lines;
    bool inTable = false;
    for (std::string row; std::getline(docs, row);) {
        if (!inTable) {
            inTable = row == "| line | text after `Setup: ` | when |";
            continue;
        }
        if (row.rfind("| ---", 0) == 0) continue;
        if (row.empty() || row[0] != '|') break;
        std::vector<std::string> cells;
        std::istringstream split(row.substr(1));
        for (std::string cell; std::getline(split, cell, '|');) cells.push_back(Trimmed(cell));
        const auto code = [](const std::string& cell) {
            return cell.size() >= 2 && cell.front() == '`' && cell.back() == '`' ? cell.substr(1, cell.size() - 2)
                                                                                  : std::string();
        };
        if (cells.size() != 3 || code(cells[0]).empty() || code(cells[1]).empty()) {
            problem += "not a row of `name` | `format` | when: " + row + "\n";
            continue;
        }
        if (!lines.emplace(code(cells[0]), code(cells[1])).second) problem += "named twice: " + cells[0] + "\n";
    }
    if (!inTable) problem += "no table headed | line | text after `Setup: ` | when |\n";
    return lines;
}

TEST(TraceCatalogue, EachFormatIsWellFormedAndEachNameItsOwn) {
    std::set<std::string> names;
    for (const TraceLineFormat& entry : kTraceCatalogue) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(names.insert(entry.name).second) << "the name is taken";
        const std::string format = Ascii(entry.format);
        EXPECT_EQ(format.find('?'), std::string::npos) << "not ASCII: " << format;
        // The rehearsal names its pattern's groups after the placeholders: each a name of its own.
        std::set<std::string> placeholders;
        for (std::size_t open = format.find('<'); open != std::string::npos; open = format.find('<', open + 1)) {
            const std::size_t close = format.find('>', open);
            ASSERT_NE(close, std::string::npos) << "an unclosed placeholder: " << format;
            const std::string placeholder = format.substr(open + 1, close - open - 1);
            EXPECT_EQ(placeholder.find('<'), std::string::npos) << "a placeholder within one: " << format;
            EXPECT_FALSE(placeholder.empty()) << format;
            EXPECT_TRUE(placeholders.insert(placeholder).second) << "<" << placeholder << "> twice: " << format;
        }
        EXPECT_EQ(std::count(format.begin(), format.end(), '>'), static_cast<long>(placeholders.size()))
            << "a '>' outside a placeholder: " << format;
        EXPECT_NE(std::string(entry.meaning), "");
    }
}

TEST(TraceCatalogue, PlaceholdersTakeTheArgumentsInTurn) {
    // An argument is put in as it stands, brackets and all; a format without placeholders is its text.
    const std::wstring arguments[] = {L"2", L"<b>", L""};
    EXPECT_EQ(Ascii(detail::FillPlaceholders(L"<a> of <b c>: \"<d>\"", arguments).c_str()), "2 of <b>: \"\"");
    EXPECT_EQ(Ascii(detail::FillPlaceholders(L"no placeholder", arguments).c_str()), "no placeholder");
}

TEST(TraceCatalogue, DocsTableListsEveryLineAsTheCatalogueWordsIt) {
    std::string problem;
    const std::map<std::string, std::string> documented = DocumentedLines(problem);
    EXPECT_EQ(problem, "");
    for (const TraceLineFormat& entry : kTraceCatalogue) {
        const auto row = documented.find(entry.name);
        if (row == documented.end())
            ADD_FAILURE() << "docs/trace.md does not list `" << entry.name << "`: `" << Ascii(entry.format) << "`";
        else
            EXPECT_EQ(row->second, Ascii(entry.format)) << "docs/trace.md words `" << entry.name << "` otherwise";
    }
    for (const auto& row : documented) {
        const bool known = std::any_of(std::begin(kTraceCatalogue), std::end(kTraceCatalogue),
                                       [&](const TraceLineFormat& entry) { return row.first == entry.name; });
        EXPECT_TRUE(known) << "docs/trace.md lists `" << row.first << "`, which Setup.exe never writes";
    }
}

TEST(TraceCatalogue, RehearsalCopyIsCurrent) {
    const std::string fresh = RehearsalCopy();
    if (ReadFile(kSourceDir + "/" + kRehearsalCopy) == fresh) return;
    std::ofstream("trace_catalogue.json", std::ios::binary) << fresh;
    ADD_FAILURE() << kRehearsalCopy << " is not the catalogue's: the rehearsal would read other lines than Setup.exe "
                  << "writes. The current copy is written beside the test:\n  cp "
                  << (std::filesystem::current_path() / "trace_catalogue.json").string() << " " << kSourceDir << "/"
                  << kRehearsalCopy;
}

}  // namespace
}  // namespace setup
