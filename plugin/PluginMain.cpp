// The module's exported entry points. Hosts look up VSTPluginMain first and the older name main
// second; both make an instance. Nothing else is exported.
#include "plugin/PluginEntry.h"

#if defined(_WIN32)
// The export list (Miraluth.def) publishes this function under both names.
extern "C" AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback host) { return createEffectInstance(host); }
#else
#define MIRALUTH_EXPORT __attribute__((visibility("default")))

extern "C" MIRALUTH_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) { return createEffectInstance(host); }

// The legacy entry carries the symbol name "main"; a C++ function of that name could not have this
// signature.
extern "C" MIRALUTH_EXPORT AEffect* legacyPluginMain(audioMasterCallback host) __asm__("main");
extern "C" AEffect* legacyPluginMain(audioMasterCallback host) { return createEffectInstance(host); }
#endif
