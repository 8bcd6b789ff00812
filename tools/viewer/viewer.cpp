// miraluth-viewer: a minimal host for looking at the editor and playing with it without a DAW. It
// loads a module through its entry point, opens the editor in a top-level window of its own, calls
// the editor's idle about 30 times a second, forwards the keys pressed in its window as a host does,
// and prints the host callbacks it receives (automate, begin and end of an edit) on standard output.
//
//   miraluth-viewer [--seconds N] [MODULE]
//
// MODULE defaults to the module beside the viewer; --seconds ends the viewer after N seconds (for
// scripted checks). Closing the window ends it too. Arguments, paths and messages are UTF-8, on
// Windows too (the module is loaded through the wide functions).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VstHost.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Utf8Io.h"
#include "vst2/aeffect.h"

#if defined(_WIN32)
#include <windows.h>

#include "gui/win32/Win32Keys.h"
#else
#include <poll.h>

#include <chrono>

#include "tools/editorwindow/EditorWindow.h"
#endif

namespace {

// The host layer's answers, and the edits printed as they come.
VstIntPtr VSTCALLBACK hostCallback(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
        case audioMasterAutomate:
            std::printf("automate index=%d value=%.6f\n", int(index), double(opt));
            break;
        case audioMasterBeginEdit:
            std::printf("beginEdit index=%d\n", int(index));
            break;
        case audioMasterEndEdit:
            std::printf("endEdit index=%d\n", int(index));
            break;
        default:
            return hostAnswers(e, opcode, index, value, ptr, opt);
    }
    std::fflush(stdout);
    return 0;
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

struct Options {
    std::string module;
    double seconds = 0;  // 0: until the window is closed
};

bool parse(const std::vector<std::string>& args, Options& options) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--seconds" && i + 1 < args.size()) {
            options.seconds = std::atof(args[++i].c_str());
        } else if (!args[i].empty() && args[i][0] == '-') {
            return false;
        } else {
            options.module = args[i];
        }
    }
    return true;
}

bool editorSize(AEffect* e, int& width, int& height) {
    ERect* rect = nullptr;
    if (!(e->flags & effFlagsHasEditor) || dispatch(e, effEditGetRect, 0, 0, &rect) == 0 || !rect) return false;
    width = rect->right - rect->left;
    height = rect->bottom - rect->top;
    return width > 0 && height > 0;
}

// The host's side of an instance before the editor: loaded through the host layer (which sends
// effOpen), told the rate and block size and switched on. False, with the message printed, when the
// module does not load or its instance has no editor.
bool startInstance(PluginModule& module, const std::string& path, int& width, int& height) {
    std::string error;
    if (!module.load(path, error, hostCallback)) {
        std::fprintf(stderr, "miraluth-viewer: %s\n", error.c_str());
        return false;
    }
    module.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    module.dispatch(effSetBlockSize, 0, 512);
    module.setMainsOn(true);
    if (!editorSize(module.effect(), width, height)) {
        std::fprintf(stderr, "miraluth-viewer: %s makes no instance with an editor\n", path.c_str());
        return false;
    }
    return true;
}

#if defined(_WIN32)

const UINT_PTR kIdleTimer = 1, kEndTimer = 2;
AEffect* gEffect = nullptr;
bool gEditorOpen = false;

LRESULT CALLBACK viewerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == kEndTimer)
                PostMessageW(hwnd, WM_CLOSE, 0, 0);
            else if (gEditorOpen)
                dispatch(gEffect, effEditIdle);
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP: {
            if (!gEditorOpen) break;
            VstKeyCode key = win32keys::keyCode(wParam);
            dispatch(gEffect, message == WM_KEYDOWN ? effEditKeyDown : effEditKeyUp, key.character, key.virt, nullptr,
                     float(key.modifier));
            return 0;
        }
        case WM_CLOSE:
            if (gEditorOpen) dispatch(gEffect, effEditClose);
            gEditorOpen = false;
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

int run(const Options& options) {
    PluginModule module;
    int width = 0, height = 0;
    if (!startInstance(module, options.module, width, height)) return 1;
    AEffect* e = module.effect();
    gEffect = e;

    HINSTANCE self = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = viewerProc;
    wc.hInstance = self;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"MiraluthViewer";
    RegisterClassW(&wc);
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT r{0, 0, width, height};
    AdjustWindowRect(&r, style, FALSE);
    HWND window = CreateWindowW(L"MiraluthViewer", L"Miraluth Demo", style, CW_USEDEFAULT, CW_USEDEFAULT,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, self, nullptr);
    if (!window) return 1;
    ShowWindow(window, SW_SHOW);
    dispatch(e, effEditOpen, 0, 0, window);
    gEditorOpen = true;
    dispatch(e, effEditTop);
    SetTimer(window, kIdleTimer, 33, nullptr);
    if (options.seconds > 0) SetTimer(window, kEndTimer, UINT(options.seconds * 1000.0), nullptr);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    module.close();
    UnregisterClassW(L"MiraluthViewer", self);
    return 0;
}

#else

int run(const Options& options) {
    PluginModule module;
    int width = 0, height = 0;
    if (!startInstance(module, options.module, width, height)) return 1;
    AEffect* e = module.effect();

    EditorWindow window;
    std::string error;
    if (!window.open(e, "Miraluth Demo", error)) {
        std::fprintf(stderr, "miraluth-viewer: %s\n", error.c_str());
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    while (window.isOpen()) {
        if (options.seconds > 0 && Clock::now() - start >= std::chrono::duration<double>(options.seconds)) break;
        pollfd fd{window.fd(), POLLIN, 0};
        const int wait = window.msUntilIdle();
        if (wait > 0) poll(&fd, 1, wait);
        window.pump();
    }

    window.close();
    module.close();
    return 0;
}

#endif

}  // namespace

int main(int argc, char** argv) {
    utf8io::printAsUtf8();
    const std::vector<std::string> args = utf8io::arguments(argc, argv);
    Options options;
    if (!parse(args, options)) {
        std::fprintf(stderr, "usage: miraluth-viewer [--seconds N] [MODULE]\n");
        return 2;
    }
#if defined(_WIN32)
    const char* const defaultModule = "Miraluth.dll";
#else
    const char* const defaultModule = "Miraluth.so";
#endif
    if (options.module.empty()) {
        const std::string directory = cli::programDirectory(args.empty() ? std::string() : args[0]);
        options.module = utf8io::nameOf(utf8io::pathOf(directory) / defaultModule);
    }
    return run(options);
}
