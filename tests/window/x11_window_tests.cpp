// The editor of the built module (loaded through its entry point, as a host loads it) in X windows
// made by this test, driven with XTest: the scenarios of Scenarios.h (clicks, drags, a Control-click,
// the program menu, keys, many opens and closes, two instances, hosts that close the editor in their
// answers), the wheel, and a host that never idles. The window's pixels are compared with the same
// editor drawn off-screen in this process, fed the same input through the frame's own methods. Runs
// under a private Xvfb (with-xvfb.sh).
//
// No X error handler is installed here: an error that escaped the editor's own handling would end
// the test as it would end a host.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "gui/COptionMenu.h"
#include "tests/window/Shots.h"
#include "tests/window/Scenarios.h"
#include "tests/window/TestHost.h"

// Last: Xlib's macros (None, Bool, Status) would spoil the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dlfcn.h>

namespace {

const char* gModulePath = nullptr;

// The module as a host holds it.
class Module {
public:
    Module() {
        handle_ = dlopen(gModulePath, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        entry_ = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(handle_, "VSTPluginMain"));
    }
    ~Module() {
        if (handle_) dlclose(handle_);
    }
    AEffect* create() {
        AEffect* e = entry_ ? entry_(recordingHost) : nullptr;
        if (e) dispatch(e, effOpen);
        return e;
    }
    bool loaded() const { return entry_ != nullptr; }

private:
    void* handle_ = nullptr;
    AEffect* (*entry_)(audioMasterCallback) = nullptr;
};

// The fixture is the X11 way into the scenarios (its members are what Scenarios.h names).
class X11WindowTest : public ::testing::Test {
public:
    using Handle = Window;

    void SetUp() override {
        HostLog::get().reset();
        ASSERT_NE(gModulePath, nullptr) << "usage: x11_window_tests <module>";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display (run through with-xvfb.sh)";
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "the server lacks XTest";
        ASSERT_TRUE(module.loaded()) << dlerror();
    }
    void TearDown() override {
        for (Window w : parents) XDestroyWindow(display, w);
        if (display) XCloseDisplay(display);
        HostLog::get().reset();
    }

    AEffect* create() { return module.create(); }

    // A mapped top-level window of the test at (x, y), the host's window for an editor.
    Window makeParent(int x = 0, int y = 0) {
        const int screen = DefaultScreen(display);
        Window w = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, kWidth + 40, kHeight + 40, 0,
                                       BlackPixel(display, screen), WhitePixel(display, screen));
        XSetWindowAttributes a{};
        a.override_redirect = True;  // placed where asked, with or without a window manager
        XChangeWindowAttributes(display, w, CWOverrideRedirect, &a);
        XSelectInput(display, w, StructureNotifyMask);
        XMapRaised(display, w);
        XEvent e;
        do XWindowEvent(display, w, StructureNotifyMask, &e);
        while (e.type != MapNotify);
        parents.push_back(w);
        return w;
    }
    void dropParent(Window w) {
        for (auto it = parents.begin(); it != parents.end(); ++it)
            if (*it == w) {
                parents.erase(it);
                break;
            }
        XDestroyWindow(display, w);
        XSync(display, False);
    }

    std::vector<Window> children(Window parent) {
        Window root, up, *list = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(display, parent, &root, &up, &list, &n)) out.assign(list, list + n);
        if (list) XFree(list);
        return out;
    }

    std::vector<Window> editors(Window parent) {
        XSync(display, False);
        return children(parent);
    }
    bool gone(Window parent, Window editor) {
        for (Window w : editors(parent))
            if (w == editor) return false;
        return true;
    }

    bool open(AEffect* e, Window parent) {
        return dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(std::uintptr_t(parent))) == 1;
    }

    void idle(AEffect* e) {
        XSync(display, False);
        dispatch(e, effEditIdle);
    }

    // Lets the editor run its idle until `done` holds (or a second has passed).
    bool idleUntil(AEffect* e, const std::function<bool()>& done) {
        XSync(display, False);
        for (int i = 0; i < 200; ++i) {
            dispatch(e, effEditIdle);
            if (done()) return true;
            pause(5);
        }
        return false;
    }
    void settle(AEffect* e) {
        XSync(display, False);
        for (int i = 0; i < 6; ++i) {
            dispatch(e, effEditIdle);
            pause(5);
        }
    }

    // The pixels of `window` as the server shows them, 0x00RRGGBB, top row first.
    std::vector<std::uint32_t> grab(Window window) {
        std::vector<std::uint32_t> out;
        XImage* image = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        if (!image) return out;
        out.resize(std::size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) out[std::size_t(y) * kWidth + x] = XGetPixel(image, x, y) & 0xffffff;
        XDestroyImage(image);
        return out;
    }
    static int differences(const std::vector<std::uint32_t>& shown, const CDrawContext& expected) {
        if (shown.size() != std::size_t(kWidth) * kHeight) return -1;
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) n += shown[std::size_t(y) * kWidth + x] != (expected.pixel(x, y) & 0xffffff);
        return n;
    }
    // Idles until the editor window shows what the reference drew; saves the window as x11-`shot`.
    void expectShows(AEffect* e, Window editorWindow, const Reference& ref, const char* shot) {
        const std::string name = std::string("x11-") + shot;
        std::vector<std::uint32_t> shown;
        int diff = -1;
        idleUntil(e, [&] {
            XSync(display, False);
            shown = grab(editorWindow);
            diff = differences(shown, ref.surface());
            return diff == 0;
        });
        saveShot(name.c_str(), shown, kWidth, kHeight);
        if (diff != 0) saveShot((name + "-expected").c_str(), ref.surface());
        EXPECT_EQ(diff, 0) << "pixels differing from the off-screen rendering (see " << name << ")";
    }
    // The same with no idle call at all.
    void expectShowsBeforeIdle(Window editorWindow, const Reference& ref, const char* shot) {
        const std::string name = std::string("x11-") + shot;
        std::vector<std::uint32_t> shown;
        int diff = -1;
        for (int i = 0; i < 100 && diff != 0; ++i) {
            pause(10);
            XSync(display, False);
            shown = grab(editorWindow);
            diff = differences(shown, ref.surface());
        }
        saveShot(name.c_str(), shown, kWidth, kHeight);
        EXPECT_EQ(diff, 0) << "pixels differing from the off-screen rendering before any idle";
    }

    // Pointer and keyboard through XTest, in the coordinates of `window`.
    void moveTo(Window window, CPoint p) {
        int rx, ry;
        Window child;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), p.x, p.y, &rx, &ry, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), rx, ry, CurrentTime);
    }
    void button(bool down) { XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime); }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down ? True : False, CurrentTime);
    }
    void click(Window window, CPoint p) {
        moveTo(window, p);
        button(true);
        button(false);
        XSync(display, False);
    }
    void chooseEntry(Window window, CPoint p) { click(window, p); }
    void controlClick(Window window, CPoint p) {
        key(XK_Control_L, true);
        click(window, p);
        key(XK_Control_L, false);
    }
    void drag(Window window, std::initializer_list<CPoint> path) {
        moveTo(window, *path.begin());
        button(true);
        for (auto p = path.begin() + 1; p != path.end(); ++p) moveTo(window, *p);
        button(false);
    }
    CPoint dragTop() const { return kAboveSliders; }

    Window focus() {
        Window focused;
        int revert;
        XGetInputFocus(display, &focused, &revert);
        return focused;
    }
    void expectFocus(AEffect* e, Window editor) {
        EXPECT_TRUE(idleUntil(e, [&] { return focus() == editor; })) << "the editor took the keyboard";
    }
    // Keys go to the window with the focus: the editor is given it, as a window manager gives it
    // the window clicked on, unless it has it already.
    void keyDown(Window editor) {
        if (focus() != editor) {
            XSetInputFocus(display, editor, RevertToParent, CurrentTime);
            XSync(display, False);
        }
        key(XK_Down, true);
        key(XK_Down, false);
    }

    void destroyParentUnderTheEditor(AEffect*, Window parent) { dropParent(parent); }
    void expectClassRegistered(bool) {}  // X windows have no class to register

    Display* display = nullptr;
    std::vector<Window> parents;
    Module module;
};

TEST_F(X11WindowTest, OpensInTheHostWindowAndFollowsMouseAndKeyboard) {
    AEffect* e = module.create();
    ASSERT_NE(e, nullptr);
    Reference ref;
    ASSERT_NE(ref.effect(), nullptr);
    Window parent = makeParent();

    ASSERT_TRUE(open(e, parent));
    std::vector<Window> kids = children(parent);
    ASSERT_EQ(kids.size(), 1u);
    const Window editor = kids[0];
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display, editor, &a));
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, kWidth);
    EXPECT_EQ(a.height, kHeight);
    EXPECT_EQ(a.map_state, IsViewable);
    followsMouseAndKeyboard(*this, e, parent, editor, ref);
    dispatch(e, effClose);
}

TEST_F(X11WindowTest, OpensAndClosesManyTimesAndSideBySide) {
    AEffect* e = module.create();
    ASSERT_NE(e, nullptr);
    Window parent = makeParent();
    opensAndClosesManyTimes(*this, e, parent);
    if (HasFatalFailure()) return;
    twoSideBySide(*this, e, parent);
    dispatch(e, effClose);
}

TEST_F(X11WindowTest, SurvivesAHostThatForgetsIdleOrDestroysItsWindowFirst) {
    AEffect* e = module.create();
    ASSERT_NE(e, nullptr);

    // Mapped, showered with pointer motion and parameter changes, and never given an idle call.
    Window parent = makeParent();
    ASSERT_TRUE(open(e, parent));
    const Window editor = children(parent).at(0);
    for (int i = 0; i < 3000; ++i) moveTo(editor, CPoint(i % kWidth, (i / 7) % kHeight));
    for (int i = 0; i < 100; ++i) e->setParameter(e, 0, float(i % 10) / 10.0f);
    XSync(display, False);
    dispatch(e, effEditClose);
    XSync(display, False);
    EXPECT_TRUE(children(parent).empty());

    survivesItsParentGoingAndParentsThatAreNoWindows(*this, e);
    dispatch(e, effClose);
}

TEST_F(X11WindowTest, ReopensOnTheCurrentProgramAndTakesTheWheel) {
    AEffect* e = module.create();
    ASSERT_NE(e, nullptr);
    Reference ref;
    Window parent = makeParent();
    ASSERT_TRUE(open(e, parent));
    Window editor = children(parent).at(0);
    reopensOnTheChosenProgram(*this, e, parent, editor, ref);
    if (HasFatalFailure()) return;

    // Wheel notches over the Volume slider (at 0.75): up by 0.01, then down by 0.001 with Shift,
    // each inside its own begin and end edit.
    struct Row {
        unsigned button;
        bool shift;
        float value;
    } rows[] = {{4, false, 0.75f + 0.01f}, {5, true, 0.75f + 0.01f - 0.001f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button);
        clearCalls();
        moveTo(editor, kVolumeHandle);
        if (row.shift) key(XK_Shift_L, true);
        XTestFakeButtonEvent(display, row.button, True, CurrentTime);
        XTestFakeButtonEvent(display, row.button, False, CurrentTime);
        if (row.shift) key(XK_Shift_L, false);
        ASSERT_TRUE(idleUntil(e, [&] { return endEditCame(e); }));
        settle(e);
        expectOneEdit(e, 0, row.value);
        ref.wheel(kVolumeHandle, row.button == 4 ? 1 : -1, row.shift ? kShift : 0);
    }
    expectShows(e, editor, ref, "wheel");
    dispatch(e, effEditClose);
    dispatch(e, effClose);
}

TEST_F(X11WindowTest, ShowsItsPictureBeforeTheFirstIdle) { showsItsPictureBeforeTheFirstIdle(*this); }

TEST_F(X11WindowTest, TheHostClosesOrReopensTheEditorDuringARealDragOrAKey) {
    theHostClosesOrReopensTheEditorDuringInput(*this);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) gModulePath = argv[1];
    return RUN_ALL_TESTS();
}
