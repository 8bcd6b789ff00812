#include "plugin/PluginEntry.h"

#include <new>

#include "plugin/CVSTPlugin.h"

AEffect* createEffectInstance(audioMasterCallback host) noexcept {
    if (!host) return nullptr;
    try {
        if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
        CVSTPlugin* instance = new (std::nothrow) CVSTPlugin(host);
        if (!instance) return nullptr;
        if (instance->constructionFailed()) {
            delete instance;
            return nullptr;
        }
        return instance->getAeffect();
    } catch (...) {
        return nullptr;
    }
}
