// --listen reads the debug output that Windows programs write; there is none here.
#include "host/host.h"
#include "machine/listen.h"
#include "report/report.h"

namespace prerq {

int Listen(const ListenOptions&) {
    WriteError("prerq-check: --listen catches the debug output of Windows programs and runs only on Windows\n");
    return kExitUnreadable;
}

}  // namespace prerq
