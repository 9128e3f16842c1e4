// The host game process as the plug-in knows it once identified: which executable it is, and the
// current profile of texts and host addresses. Start-up selects it; the frame clock reads it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

enum HostKind : int32_t {
    HostB = 0,
    HostA = 1,
    KnownUnsupported1 = 2,
    KnownUnsupported2 = 3,
    GridlaneExe = 4,
    Unrecognised = 5,
    NotIdentified = 6,
};

struct HostProfile {
    const char* Caption;
    const char* Message;
    HostAddress ClockRoutine;  // read afresh by the frame clock at every call
    HostAddress TickRoutine;
    HostAddress CameraRoutine;
    HostAddress RedirectSite;
};

extern HostKind CurrentHostKind;    // NotIdentified until the worker has run
extern HostProfile CurrentProfile;  // generic texts and zero addresses until selected
