// The self-test asks the Windows profile API; there is none here.
#include "host/host.h"
#include "machine/self_test.h"

namespace prerq {

int RunSelfTest() {
    WriteError("prerq-check: --self-test compares the reader with the Windows profile API and needs Windows\n");
    return kSelfTestCannotRun;
}

}  // namespace prerq
