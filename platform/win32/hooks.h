// The kernel's hooks for the rest of the platform, apart from what a Machine
// answers (machine.h): the component and chart models put their calls into
// the kernel's call trace, and the front end answers MessageBoxA.
#pragma once

#include "windows.h"

namespace win32 {

// A hook that sees the name of every kernel call, in order (tests count what
// runs inside timed intervals). nullptr: no tracing.
using CallTrace = void (*)(const char* call);
void SetCallTrace(CallTrace trace);
void TraceCall(const char* call);

// The front end answers MessageBoxA and MessageBoxDetailA (detail: "" for none).
using MessageBoxHandler = int (*)(const char* text, const char* detail, const char* caption, UINT type);
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace win32
