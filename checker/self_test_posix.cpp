// The self-test asks the Windows profile API; there is none here.
#include "output.h"
#include "self_test.h"

namespace prerq {

int RunSelfTest() {
    WriteError("prerq-check: --self-test compares the reader with the Windows profile API and needs Windows\n");
    return kSelfTestCannotRun;
}

}  // namespace prerq
