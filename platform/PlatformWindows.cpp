// Module services on Windows: the attach step records the module's handle and directory.
#include <windows.h>

#include <atomic>

#include "platform/Platform.h"
#include "platform/PlatformCommon.h"

namespace {

char gModuleDirectory[platform_detail::kPathCapacity];
HINSTANCE gModuleHandle = nullptr;
std::atomic<UserMessageHandler> gMessageHandler{nullptr};

// The directory of the file of `module`, as the system names it.
void recordModule(HINSTANCE module) {
    gModuleHandle = module;
    gModuleDirectory[0] = 0;
    char fileName[platform_detail::kPathCapacity];
    const DWORD length = GetModuleFileNameA(module, fileName, sizeof fileName);
    // 0 is a failure; a full buffer means the name was cut (older systems do not even terminate it).
    if (length == 0 || length >= sizeof fileName) return;
    fileName[length] = 0;
    platform_detail::directoryFromFileName(fileName, gModuleDirectory, kPathSeparator);
}

// For a program that links this code directly (the tests) no attach step runs: the module is then
// found from the address of this code. In the DLL the attach step, which runs after this, sets both
// values again from the handle the loader passes.
struct ProgramModule {
    ProgramModule() {
        HMODULE self = nullptr;
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCSTR>(&recordModule), &self))
            recordModule(self);
    }
} gProgramModule;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) recordModule(instance);
    return TRUE;
}

const char* moduleDirectory() { return gModuleDirectory; }

void* moduleHandle() { return reinterpret_cast<void*>(gModuleHandle); }

void showUserMessage(const char* text, const char* title) {
    if (UserMessageHandler handler = gMessageHandler.load(std::memory_order_relaxed)) {
        handler(text, title);
        return;
    }
    MessageBoxA(nullptr, text ? text : "", title ? title : "", MB_OK | MB_TOPMOST);
}

void setUserMessageHandler(UserMessageHandler handler) { gMessageHandler.store(handler, std::memory_order_relaxed); }
