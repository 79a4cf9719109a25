// The rule catalogue against the code: every rule id that the checker's sources emit has its
// entry (else the SARIF log would describe the rule by its bare id), and every entry is a rule
// that some code still emits. The ids are read from the sources themselves, so that a new
// finding needs no second list here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "rules/rule_catalogue.h"

namespace prerq {
namespace {

namespace fs = std::filesystem;

// A source's text without its // comments (which quote ids in prose); a "//" inside a string
// literal is kept.
std::string WithoutComments(std::istream& in) {
    std::string text, line;
    while (std::getline(in, line)) {
        bool inString = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\') {
                ++i;
            } else if (line[i] == '"') {
                inString = !inString;
            } else if (!inString && line.compare(i, 2, "//") == 0) {
                line.resize(i);
                break;
            }
        }
        text += line + '\n';
    }
    return text;
}

// Every narrow string literal of the form "word-word" in the checker's C++ sources, the
// catalogue's own aside. The machine room is left out: its kebab-case names are the kinds of a
// near miss in the JSON report, not rules; the rehearsal is Python.
std::set<std::string> EmittedRuleIds() {
    const fs::path catalogue = fs::path(CHECKER_SOURCE_DIR) / "rules" / "rule_catalogue.cpp";
    const std::regex literal(R"re((^|[^A-Za-z0-9_])"([a-z0-9]+(-[a-z0-9]+)+)")re");
    std::set<std::string> ids;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(CHECKER_SOURCE_DIR)) {
        const fs::path relative = fs::relative(entry.path(), CHECKER_SOURCE_DIR);
        const std::string room = relative.begin()->string();
        if (room == "machine" || room == "rehearse" || !entry.is_regular_file()) continue;
        const std::string extension = entry.path().extension().string();
        if ((extension != ".cpp" && extension != ".h") || fs::equivalent(entry.path(), catalogue)) continue;
        std::ifstream in(entry.path());
        const std::string text = WithoutComments(in);
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) ids.insert((*it)[2]);
    }
    return ids;
}

TEST(RuleCatalogue, DescribesEveryRuleThatTheCodeEmits) {
    const std::set<std::string> emitted = EmittedRuleIds();
    // The scan itself must see the rules, or the test below holds vacuously.
    ASSERT_TRUE(emitted.count("product-code-mismatch")) << "no rule ids found under " << CHECKER_SOURCE_DIR;
    for (const std::string& id : emitted) EXPECT_NE(FindRule(id), nullptr) << id << " is not in the catalogue";
}

TEST(RuleCatalogue, HoldsOnlyRulesThatTheCodeEmits) {
    const std::set<std::string> emitted = EmittedRuleIds();
    std::set<std::string> seen;
    for (const RuleEntry& rule : RuleCatalogue()) {
        EXPECT_TRUE(emitted.count(rule.id)) << rule.id << " is in the catalogue, but no code emits it";
        EXPECT_TRUE(seen.insert(rule.id).second) << rule.id << " is in the catalogue twice";
        EXPECT_STRNE(rule.finds, "") << rule.id;
        EXPECT_STRNE(rule.help, "") << rule.id;
    }
}

// The ids of rule_ids.txt: id -> retired.
std::map<std::string, bool> KeptRuleIds() {
    std::ifstream in(fs::path(CHECKER_SOURCE_DIR) / "rules" / "rule_ids.txt");
    std::map<std::string, bool> ids;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string id, mark;
        words >> id >> mark;
        ids[id] = mark == "retired";
    }
    return ids;
}

TEST(RuleCatalogue, KeepsEveryRuleIdEverGivenAndAddsNoneUnrecorded) {
    const std::map<std::string, bool> kept = KeptRuleIds();
    ASSERT_TRUE(kept.count("product-code-mismatch")) << "rule_ids.txt not read";
    for (const auto& [id, retired] : kept) {
        if (retired) {
            EXPECT_EQ(FindRule(id), nullptr) << id << " is marked retired, yet in the catalogue";
        } else {
            EXPECT_NE(FindRule(id), nullptr)
                << id << " has been given by prerq-check and is gone from the catalogue: authors' allowances and "
                         "baselines name it; keep the id, or mark it retired in rule_ids.txt";
        }
    }
    for (const RuleEntry& rule : RuleCatalogue())
        EXPECT_TRUE(kept.count(rule.id)) << rule.id << " is not in rule_ids.txt: add it there";
}

}  // namespace
}  // namespace prerq
