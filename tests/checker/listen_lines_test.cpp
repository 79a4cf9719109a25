// The printed form of a caught debug-output message, which other programs parse: the time, the
// process id, the text without its line end, and a line of its own for each line of the text.
#include <gtest/gtest.h>

#include <string>

#include "machine/listen.h"

namespace prerq {
namespace {

struct LinesCase {
    const char* name;
    ClockTime at;
    std::uint32_t processId;
    std::string text;
    std::string printed;
};

class ListenLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ListenLinesTest, PrintsWholeLinesWithTimeAndProcess) {
    const LinesCase& c = GetParam();
    EXPECT_EQ(ListenLines(c.at, c.processId, c.text), c.printed);
}

const ClockTime kMorning{9, 5, 7, 42};

INSTANTIATE_TEST_SUITE_P(
    Messages, ListenLinesTest,
    ::testing::Values(
        LinesCase{"TraceLineEndsInNewline", kMorning, 1234, "Setup: user chose Install\n",
                  "09:05:07.042 1234 Setup: user chose Install\n"},
        LinesCase{"WithoutLineEnd", kMorning, 8, "plain", "09:05:07.042 8 plain\n"},
        LinesCase{"CarriageReturnAndNewline", kMorning, 8, "text\r\n", "09:05:07.042 8 text\n"},
        LinesCase{"EmptyMessage", kMorning, 8, "", "09:05:07.042 8 \n"},
        LinesCase{"OnlyALineEnd", kMorning, 8, "\r\n", "09:05:07.042 8 \n"},
        LinesCase{"SeveralLines", kMorning, 8, "one\r\ntwo\nthree\rfour\n",
                  "09:05:07.042 8 one\n09:05:07.042 8 two\n09:05:07.042 8 three\n09:05:07.042 8 four\n"},
        LinesCase{"AnEmptyLineBetween", kMorning, 8, "one\n\ntwo", "09:05:07.042 8 one\n09:05:07.042 8 \n09:05:07.042 8 two\n"},
        LinesCase{"LastMillisecondOfTheDayAndLargestProcessId", ClockTime{23, 59, 59, 999}, 4294967295u, "x",
                  "23:59:59.999 4294967295 x\n"},
        LinesCase{"Utf8KeptAsItIs", ClockTime{0, 0, 0, 0}, 4, "caf\xC3\xA9 \xE3\x83\x86\n",
                  "00:00:00.000 4 caf\xC3\xA9 \xE3\x83\x86\n"}),
    [](const ::testing::TestParamInfo<LinesCase>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace prerq
