#include "EditorWindow.h"

#include <X11/Xutil.h>

#include <cstdint>

#include "gui/x11/X11Keys.h"

namespace {

// While it lives, the errors of one connection are dropped and those of every other connection go to
// the handler it replaced, which it puts back when it ends. For requests on a window that someone
// else may have destroyed already (Xlib's own handler would end the program).
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) {
        display_ = display;
        previous_ = XSetErrorHandler(&ErrorTrap::handler);
    }
    ~ErrorTrap() {
        XSetErrorHandler(previous_);
        display_ = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    static int handler(Display* display, XErrorEvent* event) {
        if (display == display_) return 0;
        return previous_ ? previous_(display, event) : 0;
    }
    static Display* display_;
    static XErrorHandler previous_;
};

Display* ErrorTrap::display_ = nullptr;
XErrorHandler ErrorTrap::previous_ = nullptr;

}  // namespace

EditorWindow::~EditorWindow() { close(); }

VstIntPtr EditorWindow::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

bool EditorWindow::open(AEffect* effect, const std::string& title, std::string& error) {
    close();
    effect_ = effect;
    ERect* rect = nullptr;
    if (!(effect->flags & effFlagsHasEditor) || dispatch(effEditGetRect, 0, 0, &rect) == 0 || !rect ||
        rect->right - rect->left <= 0 || rect->bottom - rect->top <= 0) {
        error = "the plug-in has no editor";
        return false;
    }
    const int width = rect->right - rect->left, height = rect->bottom - rect->top;
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        error = "cannot open the X display (is DISPLAY set?)";
        return false;
    }
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, unsigned(width), unsigned(height), 0,
                                  BlackPixel(display_, screen), BlackPixel(display_, screen));
    XStoreName(display_, window_, title.c_str());
    if (XSizeHints* hints = XAllocSizeHints()) {
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
        XSetWMNormalHints(display_, window_, hints);
        XFree(hints);
    }
    deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, window_, &deleteWindow_, 1);
    XSelectInput(display_, window_, StructureNotifyMask | KeyPressMask | KeyReleaseMask);
    XMapWindow(display_, window_);
    XEvent event;
    do XWindowEvent(display_, window_, StructureNotifyMask, &event);
    while (event.type != MapNotify);

    dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_)));
    dispatch(effEditTop);
    open_ = true;
    nextIdle_ = std::chrono::steady_clock::now();
    return true;
}

int EditorWindow::fd() const { return open_ ? ConnectionNumber(display_) : -1; }

int EditorWindow::msUntilIdle() const {
    if (!open_) return 1000;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextIdle_ - std::chrono::steady_clock::now());
    return wait.count() > 0 ? int(wait.count()) : 0;
}

void EditorWindow::pump() {
    if (!open_) return;
    bool closing = false;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && Atom(event.xclient.data.l[0]) == deleteWindow_) {
            closing = true;
        } else if ((event.type == KeyPress || event.type == KeyRelease) && event.xkey.window == window_) {
            VstKeyCode key = x11keys::keyCode(event.xkey);
            dispatch(event.type == KeyPress ? effEditKeyDown : effEditKeyUp, key.character, key.virt, nullptr,
                     float(key.modifier));
        } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
            window_ = 0;  // destroyed from outside (the window manager, another client): nothing to destroy
            closing = true;
        }
    }
    if (closing) {
        close();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextIdle_) {
        dispatch(effEditIdle);
        nextIdle_ = now + std::chrono::milliseconds(33);
    }
}

void EditorWindow::close() {
    if (open_) dispatch(effEditClose);
    open_ = false;
    if (display_) {
        if (window_) {
            // It may have been destroyed from outside since the last events were read.
            ErrorTrap trap(display_);
            XDestroyWindow(display_, window_);
            XSync(display_, False);
        }
        XCloseDisplay(display_);
    }
    display_ = nullptr;
    window_ = 0;
}
