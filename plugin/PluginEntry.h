// Making an instance for a host: what both exported entry points do.
#pragma once

#include "vst2/aeffect.h"

// Asks the host for its version (no instance for a host that answers 0), makes a new instance and
// answers its descriptor; null when no instance could be made. Throws nothing.
AEffect* createEffectInstance(audioMasterCallback host) noexcept;
