// The build's writer of the pin list over real folders: a media that Setup.exe accepts gives the
// list that Setup.exe reads back; every name the engine refuses, every pair of letter-case twins
// and a configuration file spelled otherwise fail it, naming the file.
#include "media_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pin_list.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

// A media folder of its own under the test's temporary folder; paths given with '/', as the
// build machine's bytes.
class MediaFolder {
public:
    explicit MediaFolder(const std::string& name)
        : root_(fs::path(testing::TempDir()) / ("pin-list-writer-" + name)) {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~MediaFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    MediaFolder(const MediaFolder&) = delete;
    MediaFolder& operator=(const MediaFolder&) = delete;

    void File(const std::string& path, const std::string& content = "x") {
        const fs::path file = root_ / fs::u8path(path);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    void Folder(const std::string& path) { fs::create_directories(root_ / fs::u8path(path)); }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(PinListWriter, WritesTheListThatSetupReadsBack) {
    MediaFolder media("accepted");
    media.File("_prerq.conf", "abc");
    media.File("installers/vc redist/setup.exe");
    media.File("a;b.txt");  // legal on Windows; a list separator to CMake's own commands
    media.File("docs/\xE8\xAA\xAC\xE6\x98\x8E.txt");
    media.File("Setup.exe");  // the program that carries the list
    media.Folder("empty");
    std::string text;
    std::vector<std::string> problems;
    ASSERT_TRUE(WriteMediaList(media.root(), text, problems)) << Joined(problems);

    PinList list;
    std::wstring problem;
    ASSERT_TRUE(ParsePinList(text, list, problem));
    std::vector<std::wstring> paths;
    for (const PinnedFile& file : list.files) paths.push_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::wstring>{L"_prerq.conf", L"a;b.txt", L"docs\\\u8AAC\u660E.txt",
                                                 L"installers\\vc redist\\setup.exe"}));
    EXPECT_EQ(DigestText(list.files[0].sha256), L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(list.files[0].size, 3u);
}

struct RefusedMedia {
    const char* name;
    std::vector<const char*> files;  // besides _prerq.conf, unless one of them is a spelling of it
    const char* named;               // what the refusal names
};

class PinListWriterRefuses : public testing::TestWithParam<RefusedMedia> {};

TEST_P(PinListWriterRefuses, TheMediaNamingTheFile) {
    const RefusedMedia& param = GetParam();
    MediaFolder media(param.name);
    bool hasConfig = false;
    for (const char* file : param.files) {
        media.File(file);
        hasConfig = hasConfig || std::string(file) == "_prerq.conf";
    }
    if (!hasConfig && std::string(param.name) != "no_config" && std::string(param.name) != "config_spelled_otherwise")
        media.File("_prerq.conf");
    std::string text;
    std::vector<std::string> problems;
    EXPECT_FALSE(WriteMediaList(media.root(), text, problems));
    EXPECT_EQ(text, "");
    EXPECT_NE(Joined(problems).find(param.named), std::string::npos) << Joined(problems);
}

// Names that Windows itself cannot hold exist only on other systems' storage.
const RefusedMedia kRefused[] = {
    {"config_spelled_otherwise", {"_PRERQ.CONF", "readme.txt"}, "_PRERQ.CONF: Setup.exe reads its configuration"},
    {"no_config", {"readme.txt"}, "has no _prerq.conf at its top"},
#ifndef _WIN32
    {"colon", {"data/a:b.txt"}, "data\\a:b.txt: a name that Setup.exe refuses"},
    {"wildcards", {"x*.txt", "y?.txt"}, "x*.txt: a name"},
    {"quote_and_angles", {"q\".txt", "l<r>.txt"}, "q\".txt: a name"},
    {"pipe", {"a|b.txt"}, "a|b.txt: a name"},
    {"control_character", {"tab\t.txt"}, "tab\t.txt: a name"},
    {"line_break", {"line\nbreak.txt"}, "line\nbreak.txt: a name"},
    {"carriage_return", {"cr\r"}, "cr\r: a name"},
    {"trailing_dot", {"marker.exe."}, "marker.exe.: a name"},
    {"trailing_space", {"marker.exe "}, "marker.exe : a name"},
    {"folder_with_trailing_dot", {"tools./run.exe"}, "tools.\\run.exe: a name"},
    {"invalid_utf8", {"bad\xFF.txt"}, "bad\xFF.txt: a name"},
    {"backslash", {"back\\slash.txt"}, "back\\slash.txt: a name"},
    {"file_twins", {"d/marker.exe", "d/Marker.exe"}, "differs from d\\"},
    {"folder_twins", {"d/a.txt", "D/b.txt"}, "differs from "},
    {"file_and_folder_twins", {"tool", "TOOL/x.txt"}, "only in letter case"},
    {"config_twin", {"_prerq.conf", "_Prerq.conf"}, "_Prerq.conf: "},
#endif
};
INSTANTIATE_TEST_SUITE_P(Cases, PinListWriterRefuses, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedMedia>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace setup
