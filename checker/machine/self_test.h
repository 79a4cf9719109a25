// prerq-check --self-test: the profile text reader against the profile API of the machine it runs
// on, over the reader's table of tricky files, so that any Windows machine can tell whether the
// reader's rules hold there.
#pragma once

namespace prerq {

// Exit code of the self-test: every file read alike (known Wine differences aside), a
// disagreement, or a self-test that cannot run here (not Windows, no temporary folder).
inline constexpr int kSelfTestAgrees = 0;
inline constexpr int kSelfTestDisagrees = 1;
inline constexpr int kSelfTestCannotRun = 3;

// Writes each file into a temporary folder of its own, compares, prints one line per
// disagreement and a summary naming this system, removes what it wrote, and returns the exit code.
int RunSelfTest();

}  // namespace prerq
