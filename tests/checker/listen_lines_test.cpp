// The printed form of a caught debug-output message, which other programs parse: the time, the
// process id, the text without its line end, and a line of its own for each line of the text.
#include <gtest/gtest.h>

#include <string>

#include "machine/listen.h"

namespace prerq {
namespace {

// Drives ListenLines with a table of cases, each run as a test of its own. A row's time, process
// id and raw message go in, and the whole returned string is compared with the row's printed text.
// The rows fall into two groups: how a message is split into lines, and when a line about an ended
// process gets a meaning added after its exit code. Because other programs parse this form, a
// change of one space, digit or line end has to fail here.
struct LinesCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique among the rows and hold only characters that GoogleTest accepts in a name.
    const char* name;
    ClockTime at;
    std::uint32_t processId;
    std::string text;
    // The complete expected output, not a fragment: each line repeats the time and process id and
    // ends in a single \n, even where the text had \r\n or no line end.
    std::string printed;
};

class ListenLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ListenLinesTest, PrintsWholeLinesWithTimeAndProcess) {
    const LinesCase& c = GetParam();
    EXPECT_EQ(ListenLines(c.at, c.processId, c.text), c.printed);
}

// Each field is shorter than its printed width, so the zero padding is tested too: 9, 5, 7 and 42
// must print as 09:05:07.042.
const ClockTime kMorning{9, 5, 7, 42};

// \r\n, \n and a lone \r each end one line, so "one\r\ntwo\nthree\rfour\n" gives four lines, not
// five: a final line end opens no further line. An empty text still prints one line, with nothing
// after the process id. Exit codes are matched in decimal and in hexadecimal. The low 16 bits of
// 0x80070666 are 1638, yet the two codes expect different words, so folding one into the other
// would fail a row.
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
                  "00:00:00.000 4 caf\xC3\xA9 \xE3\x83\x86\n"},
        // Setup.exe's line for an ended command line names a well-known code's meaning.
        LinesCase{"RestartRequested", kMorning, 5120,
                  "Setup: installer of component 1: process 1234 ended with exit code 3010\n",
                  "09:05:07.042 5120 Setup: installer of component 1: process 1234 ended with exit code 3010 "
                  "(restart requested)\n"},
        LinesCase{"AHexadecimalCode", kMorning, 5120,
                  "Setup: setup command 0: process 1240 ended with exit code 0x80070666",
                  "09:05:07.042 5120 Setup: setup command 0: process 1240 ended with exit code 0x80070666 "
                  "(a newer version is installed)\n"},
        LinesCase{"EveryLineOfAMessage", kMorning, 5120,
                  "Setup: setup command 0: process 1 ended with exit code 1602\n"
                  "Setup: setup command 1: process 2 ended with exit code 1603\n",
                  "09:05:07.042 5120 Setup: setup command 0: process 1 ended with exit code 1602 (cancelled by the user)\n"
                  "09:05:07.042 5120 Setup: setup command 1: process 2 ended with exit code 1603 "
                  "(fatal error during installation)\n"},
        LinesCase{"TheOtherWellKnownCodes", kMorning, 5120,
                  "Setup: setup command 0: process 1 ended with exit code 1641\n"
                  "Setup: setup command 1: process 2 ended with exit code 1618\n"
                  "Setup: setup command 2: process 3 ended with exit code 1638\n"
                  "Setup: setup command 3: process 4 ended with exit code 5100\n",
                  "09:05:07.042 5120 Setup: setup command 0: process 1 ended with exit code 1641 "
                  "(restart requested (the installer started it))\n"
                  "09:05:07.042 5120 Setup: setup command 1: process 2 ended with exit code 1618 "
                  "(another installation is in progress)\n"
                  "09:05:07.042 5120 Setup: setup command 2: process 3 ended with exit code 1638 "
                  "(another version of this product is already installed)\n"
                  "09:05:07.042 5120 Setup: setup command 3: process 4 ended with exit code 5100 "
                  "(a newer version is installed, or the system does not meet its requirements)\n"},
        // Success, a code the table lacks, another program's line and a code that does not end
        // the line are printed as they are.
        LinesCase{"NoMeaningToName", kMorning, 5120,
                  "Setup: setup command 0: process 1 ended with exit code 0\n"
                  "Setup: setup command 1: process 2 ended with exit code 1\n"
                  "other: process 3 ended with exit code 3010\n"
                  "Setup: process 4 ended with exit code 3010, and more\n",
                  "09:05:07.042 5120 Setup: setup command 0: process 1 ended with exit code 0\n"
                  "09:05:07.042 5120 Setup: setup command 1: process 2 ended with exit code 1\n"
                  "09:05:07.042 5120 other: process 3 ended with exit code 3010\n"
                  "09:05:07.042 5120 Setup: process 4 ended with exit code 3010, and more\n"}),
    [](const ::testing::TestParamInfo<LinesCase>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace prerq
