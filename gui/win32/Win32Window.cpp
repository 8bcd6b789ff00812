// The Win32 window of a frame: a child of the host's window, of a window class the module registers
// while any editor window exists (and unregisters when the last one closes, or at the latest when
// the module unloads). The host's message loop delivers painting, mouse and keyboard messages;
// WM_PAINT puts the frame's surface to the window.
#include <windows.h>

#include <cstdint>
#include <new>

#include "gui/CFrame.h"
#include "gui/NativeWindow.h"
#include "gui/win32/Win32Keys.h"
#include "platform/Platform.h"

namespace {

const char kClassName[] = "MiraluthEditorWindow";

// Windows of the class that exist now; the class is registered while this is above zero. Windows
// are made and destroyed on the host's window thread only.
int gWindowCount = 0;
bool gClassRegistered = false;

HINSTANCE moduleInstance() { return static_cast<HINSTANCE>(moduleHandle()); }

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

bool registerClass() {
    if (gClassRegistered) return true;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = 0;  // no CS_DBLCLKS: a double click arrives as two clicks
    wc.lpfnWndProc = windowProc;
    wc.hInstance = moduleInstance();
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr;
    wc.lpszClassName = kClassName;
    gClassRegistered = RegisterClassExA(&wc) != 0;
    return gClassRegistered;
}

void unregisterClass() {
    if (!gClassRegistered) return;
    if (UnregisterClassA(kClassName, moduleInstance())) gClassRegistered = false;
}

// When the module unloads with the class still registered (a host that never closed an editor).
struct ClassAtUnload {
    ~ClassAtUnload() { unregisterClass(); }
} gClassAtUnload;

int keyModifiers() {
    int buttons = 0;
    if (GetKeyState(VK_SHIFT) < 0) buttons |= kShift;
    if (GetKeyState(VK_CONTROL) < 0) buttons |= kControl;
    if (GetKeyState(VK_MENU) < 0) buttons |= kAlt;
    return buttons;
}

int mouseButtons(WPARAM wParam) {
    int buttons = keyModifiers();
    if (wParam & MK_LBUTTON) buttons |= kLButton;
    if (wParam & MK_MBUTTON) buttons |= kMButton;
    if (wParam & MK_RBUTTON) buttons |= kRButton;
    return buttons;
}

CPoint pointOf(LPARAM lParam) {
    return CPoint(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
}

class Win32Window final : public CPlatformWindow {
public:
    explicit Win32Window(CFrame* frame) : frame_(frame) {}
    ~Win32Window() override { close(); }

    bool open(void* parent) override {
        const CRect size = frame_->getViewSize();
        HWND parentWindow = static_cast<HWND>(parent);
        if (!parentWindow || !IsWindow(parentWindow) || size.isEmpty()) return false;
        if (!registerClass()) return false;
        ++gWindowCount;
        counted_ = true;
        hwnd_ = CreateWindowExA(0, kClassName, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, size.width(),
                                size.height(), parentWindow, nullptr, moduleInstance(), this);
        if (!hwnd_) {
            close();
            return false;
        }
        return true;
    }

    void close() override {
        if (hwnd_) {
            HWND hwnd = hwnd_;
            if (GetCapture() == hwnd) ReleaseCapture();
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            DestroyWindow(hwnd);
        }
        if (counted_) {
            counted_ = false;
            if (--gWindowCount == 0) unregisterClass();
        }
    }

    void invalidate(const CRect& rect) override {
        if (!hwnd_) return;
        RECT r{rect.left, rect.top, rect.right, rect.bottom};
        InvalidateRect(hwnd_, &r, FALSE);
    }

    void hide() override {
        if (!hwnd_) return;
        captured_ = false;  // the release below is no end of a drag: the frame has ended it already
        if (GetCapture() == hwnd_) ReleaseCapture();
        ShowWindow(hwnd_, SW_HIDE);
    }

    void setMouseCapture(bool capture) override {
        if (!hwnd_) return;
        if (capture) {
            SetCapture(hwnd_);
            captured_ = true;
        } else {
            captured_ = false;
            if (GetCapture() == hwnd_) ReleaseCapture();
        }
    }

    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case WM_ERASEBKGND:
                return 1;
            case WM_PAINT: {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(hwnd_, &ps);
                if (dc) paint(dc);
                EndPaint(hwnd_, &ps);
                return 0;
            }
            case WM_PRINTCLIENT:
                paint(reinterpret_cast<HDC>(wParam));
                return 0;
            case WM_LBUTTONDOWN:
            case WM_MBUTTONDOWN:
            case WM_RBUTTONDOWN: {
                if (message == WM_LBUTTONDOWN) SetFocus(hwnd_);
                const int button =
                    message == WM_LBUTTONDOWN ? kLButton : message == WM_MBUTTONDOWN ? kMButton : kRButton;
                last_ = pointOf(lParam);
                frame_->onMouseDown(last_, keyModifiers() | button);
                return 0;
            }
            case WM_MOUSEMOVE:
                last_ = pointOf(lParam);
                // Held for a drag with no button down any more: the release went elsewhere.
                if (captured_ && !(wParam & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON))) {
                    captured_ = false;
                    if (GetCapture() == hwnd_) ReleaseCapture();
                    frame_->onMouseUp(last_, keyModifiers());
                    return 0;
                }
                frame_->onMouseMoved(last_, mouseButtons(wParam));
                return 0;
            case WM_LBUTTONUP:
            case WM_MBUTTONUP:
            case WM_RBUTTONUP: {
                const int button = message == WM_LBUTTONUP ? kLButton : message == WM_MBUTTONUP ? kMButton : kRButton;
                last_ = pointOf(lParam);
                frame_->onMouseUp(last_, keyModifiers() | button);
                return 0;
            }
            case WM_MOUSEWHEEL: {
                // Screen coordinates; one notch per WHEEL_DELTA, finer wheels add up to one.
                POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
                ScreenToClient(hwnd_, &p);
                const CPoint where(p.x, p.y);
                const WPARAM keys = GET_KEYSTATE_WPARAM(wParam);
                int buttons = 0;
                if (keys & MK_SHIFT) buttons |= kShift;
                if (keys & MK_CONTROL) buttons |= kControl;
                if (GetKeyState(VK_MENU) < 0) buttons |= kAlt;
                wheelRest_ += GET_WHEEL_DELTA_WPARAM(wParam);
                bool notched = false, taken = false;
                while ((wheelRest_ >= WHEEL_DELTA || wheelRest_ <= -WHEEL_DELTA) && !frame_->isClosed()) {
                    const int notch = wheelRest_ > 0 ? 1 : -1;
                    wheelRest_ -= notch * WHEEL_DELTA;
                    notched = true;
                    taken = frame_->onMouseWheel(where, notch, buttons) || taken;
                }
                if (!notched || taken || frame_->isClosed()) return 0;
                wheelRest_ = 0;
                break;  // not over a slider: the parent may scroll
            }
            case WM_DESTROY:
                // Destroyed with its parent during a drag: the drag ends (WM_CAPTURECHANGED).
                if (GetCapture() == hwnd_) ReleaseCapture();
                break;
            case WM_CAPTURECHANGED:
                // Another window took the mouse during a drag: the drag ends where the pointer was.
                if (captured_ && reinterpret_cast<HWND>(lParam) != hwnd_) {
                    captured_ = false;
                    frame_->onMouseUp(last_, keyModifiers() | kLButton);
                }
                return 0;
            case WM_GETDLGCODE:
                return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS;
            case WM_KEYDOWN:
            case WM_SYSKEYDOWN: {
                VstKeyCode key = win32keys::keyCode(wParam);
                if (frame_->onKeyDown(key) == 1) return 0;
                break;
            }
            case WM_KEYUP:
            case WM_SYSKEYUP: {
                VstKeyCode key = win32keys::keyCode(wParam);
                if (frame_->onKeyUp(key) == 1) return 0;
                break;
            }
            default:
                break;
        }
        return DefWindowProcA(hwnd_, message, wParam, lParam);
    }

    // The window is being destroyed without close (its parent went first).
    void detach() {
        hwnd_ = nullptr;
        captured_ = false;
    }

    void setHandle(HWND hwnd) { hwnd_ = hwnd; }
    CFrame* frame() const { return frame_; }

private:
    // Puts the whole surface; the device context's clipping (the update region while painting)
    // keeps the rest of the window as it is.
    void paint(HDC dc) {
        CDrawContext* surface = frame_->getSurface();
        if (!surface->pixels()) return;
        const int width = surface->getWidth(), height = surface->getHeight();
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top row first, as in the surface
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;  // 0xAARRGGBB in memory order is BGRA: the DIB's own
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), surface->pixels(), &info,
                          DIB_RGB_COLORS);
    }

    CFrame* frame_;
    HWND hwnd_ = nullptr;
    bool counted_ = false;
    bool captured_ = false;
    int wheelRest_ = 0;  // wheel movement short of a notch
    CPoint last_;
};

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* window = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
        if (window) window->setHandle(hwnd);
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!window) return DefWindowProcA(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        window->detach();
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    // A host may close the editor in answer to a call that this message led to (the frame deletes
    // itself, its views and this window then): the deletion waits until the message is handled.
    CFrame::Dispatch dispatch(window->frame());
    return window->handle(message, wParam, lParam);
}

// A frame without a parent window (an editor drawn off-screen) gets no window.
CPlatformWindow* makeWin32Window(CFrame* frame) {
    if (!frame || !frame->getParentWindow()) return nullptr;
    return new (std::nothrow) Win32Window(frame);
}

}  // namespace

CPlatformWindowFactory nativeWindowFactory() { return &makeWin32Window; }
