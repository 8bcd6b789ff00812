// The module's exported entry points. Hosts look up VSTPluginMain first and the older name main
// second; both make an instance. Nothing else is exported.
#include "gui/NativeWindow.h"
#include "plugin/PluginEntry.h"

namespace {

// The module's editor opens in its platform's own windows: the back end the build links for it
// (X11 or Win32). Every entry installs it again before making an instance, which changes nothing
// once it is in place. Programs that make instances through createEffectInstance themselves keep
// their editors off-screen, or install a back end of their choosing.
AEffect* makeInstance(audioMasterCallback host) noexcept {
    setPlatformWindowFactory(nativeWindowFactory());
    return createEffectInstance(host);
}

}  // namespace

#if defined(_WIN32)
// The export list (Miraluth.def) publishes this function under both names.
extern "C" AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback host) { return makeInstance(host); }
#else
#define MIRALUTH_EXPORT __attribute__((visibility("default")))

extern "C" MIRALUTH_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) { return makeInstance(host); }

// The legacy entry carries the symbol name "main"; a C++ function of that name could not have this
// signature.
extern "C" MIRALUTH_EXPORT AEffect* legacyPluginMain(audioMasterCallback host) __asm__("main");
extern "C" AEffect* legacyPluginMain(audioMasterCallback host) { return makeInstance(host); }
#endif
