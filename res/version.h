// The one place for the program's version, used by the version block and the code.
#pragma once

#define SETUP_VERSION_NUMBERS 1, 1, 0, 0
#define SETUP_VERSION_TEXT "1.1.0.0"
