// The application object: runs the whole program from InitInstance.
#pragma once

#include <windows.h>

#include "platform.h"

class CSetupApp {
public:
    explicit CSetupApp(setup::Platform& platform) : m_platform(platform) {}

    // The prerequisite dialog (with the install behind it), half a second's pause, then the
    // setup commands when the dialog ended with IDOK. Always FALSE: the program then ends.
    BOOL InitInstance();

private:
    setup::Platform& m_platform;
};
