// The decision trace's lines as the tests expect them: worded by the trace's catalogue (the
// engine's tests hold the customer-visible wording itself), and as two runs of one scenario
// compare: the process ids that a run's lines name differ from run to run.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "driver.h"
#include "trace_catalogue.h"

namespace e2e {

// A whole line as a viewer receives it from Setup.exe, without its line end.
template <setup::TraceLine line, typename... Arguments>
std::wstring Line(const Arguments&... arguments) {
    return setup::kTracePrefix + setup::TraceText<line>(arguments...);
}

// A line's beginning, up to its first placeholder: for lines whose rest the test does not know.
inline std::wstring LineStart(setup::TraceLine line) {
    const std::wstring format = setup::CatalogueEntry(line).format;
    return setup::kTracePrefix + format.substr(0, format.find(L'<'));
}

// The last line of every run that ends whole.
inline std::wstring EndingLine() { return Line<setup::TraceLine::Ending>(0); }

// Process ids differ from run to run: each becomes "#", and the start and end lines of one
// command must name the same process.
inline std::vector<std::wstring> WithoutProcessIds(const std::vector<std::wstring>& lines) {
    static const std::wregex kProcess(L"(: (started )?process )([0-9]+)");
    std::map<std::wstring, std::wstring> processOf;  // the command's name in the line -> its id
    std::vector<std::wstring> result;
    for (const std::wstring& line : lines) {
        std::wsmatch found;
        if (std::regex_search(line, found, kProcess)) {
            const std::wstring what = line.substr(0, static_cast<size_t>(found.position(0)));
            if (found[2].matched)
                processOf[what] = found[3];
            else
                EXPECT_EQ(processOf[what], found[3].str()) << "the end names another process: " << Narrow(line);
            result.push_back(found.prefix().str() + found[1].str() + L"#" + found.suffix().str());
        } else {
            result.push_back(line);
        }
    }
    return result;
}

}  // namespace e2e
