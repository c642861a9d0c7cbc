// The Windows headers as every file of the library and its test programs includes them: without
// the min and max macros (they break std::min and std::numeric_limits) and without the rarely used
// parts of windows.h (a file that needs OLE includes its header itself).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
