// Windows: the system's own integer types, result codes, last-error slot and
// Sleep come from <windows.h>. The build defines WIN32_LEAN_AND_MEAN, NOMINMAX
// and NOGDI for every file (the bitmap records are our own, not wingdi's).
#pragma once

#include <windows.h>
