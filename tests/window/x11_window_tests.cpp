// The editor of the built module (loaded through its entry point, as a host loads it) in X windows
// made by this test, driven with XTest: clicks, a drag, a Control-click, the program menu and a key.
// The window's pixels are compared with the same editor drawn off-screen in this process, fed the
// same input through the frame's own methods. Runs under a private Xvfb (with-xvfb.sh).
//
// No X error handler is installed here: an error that escaped the editor's own handling would end
// the test as it would end a host.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/COptionMenu.h"
#include "tests/window/Shots.h"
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
        AEffect* e = entry_ ? entry_(host) : nullptr;
        if (e) dispatch(e, effOpen);
        return e;
    }
    bool loaded() const { return entry_ != nullptr; }

private:
    void* handle_ = nullptr;
    AEffect* (*entry_)(audioMasterCallback) = nullptr;
};

class X11WindowTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 500, kHeight = 315;

    void SetUp() override {
        gCalls.clear();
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
        gCalls.clear();
    }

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

    bool open(AEffect* e, Window parent) {
        return dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(std::uintptr_t(parent))) == 1;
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
    // Idles until the editor window shows what the reference drew; saves the window as `shot`.
    void expectShows(AEffect* e, Window editorWindow, const Reference& ref, const char* shot) {
        std::vector<std::uint32_t> shown;
        int diff = -1;
        idleUntil(e, [&] {
            XSync(display, False);
            shown = grab(editorWindow);
            diff = differences(shown, ref.surface());
            return diff == 0;
        });
        saveShot(shot, shown, kWidth, kHeight);
        if (diff != 0) saveShot((std::string(shot) + "-expected").c_str(), ref.surface());
        EXPECT_EQ(diff, 0) << "pixels differing from the off-screen rendering (see " << shot << ")";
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
    expectShows(e, editor, ref, "x11-opened");

    // A drag from the Volume handle to above the slider: begin, automation up to 1.0, end.
    moveTo(editor, kVolumeHandle);
    button(true);
    moveTo(editor, CPoint(101, 200));
    moveTo(editor, kAboveSliders);
    button(false);
    ASSERT_TRUE(idleUntil(e, [&] { return !callsOf(e).empty() && callsOf(e).back().opcode == audioMasterEndEdit; }));
    std::vector<HostCall> calls = callsOf(e);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().opcode, audioMasterBeginEdit);
    EXPECT_EQ(calls.front().index, 0);
    EXPECT_EQ(calls[calls.size() - 2].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[calls.size() - 2].index, 0);
    EXPECT_EQ(calls[calls.size() - 2].opt, 1.0f);
    EXPECT_EQ(calls.back().index, 0);
    EXPECT_EQ(e->getParameter(e, 0), 1.0f);
    ref.drag(kVolumeHandle, kAboveSliders);
    expectShows(e, editor, ref, "x11-volume-dragged");

    // The click gave the editor the keyboard; Down on the focused Volume slider takes 0.1 off.
    ASSERT_TRUE(idleUntil(e, [&] {
        Window focus;
        int revert;
        XGetInputFocus(display, &focus, &revert);
        return focus == editor;
    }));
    gCalls.clear();
    key(XK_Down, true);
    key(XK_Down, false);
    ASSERT_TRUE(idleUntil(e, [&] { return !callsOf(e).empty(); }));
    calls = callsOf(e);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[0].index, 0);
    EXPECT_NEAR(calls[0].opt, 0.9f, 1e-6);
    ref.key(VKEY_DOWN);
    expectShows(e, editor, ref, "x11-volume-key");

    // Control-click on the Velocity slider, set to 0.5 by the host before: back to 1.0, no edit.
    e->setParameter(e, 1, 0.5f);
    ref.set(1, 0.5f);
    gCalls.clear();
    key(XK_Control_L, true);
    click(editor, kVelocityHandle);
    key(XK_Control_L, false);
    ASSERT_TRUE(idleUntil(e, [&] { return !callsOf(e).empty(); }));
    settle(e);
    calls = callsOf(e);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[0].index, 1);
    EXPECT_EQ(calls[0].opt, 1.0f);
    ref.click(kVelocityHandle, kControl);
    expectShows(e, editor, ref, "x11-velocity-default");

    // The program menu: the box opens the list, the second entry makes program 1 current.
    gCalls.clear();
    click(editor, kMenuBox);
    ref.click(kMenuBox);
    expectShows(e, editor, ref, "x11-menu-open");
    const CPoint second(150, 113 + COptionMenu::kEntryHeight + COptionMenu::kEntryHeight / 2);
    click(editor, second);
    ASSERT_TRUE(idleUntil(e, [&] { return dispatch(e, effGetProgram) == 1; }));
    EXPECT_TRUE(callsOf(e).empty());
    ref.click(second);
    expectShows(e, editor, ref, "x11-menu-chosen");

    dispatch(e, effEditClose);
    XSync(display, False);
    EXPECT_TRUE(children(parent).empty());
    dispatch(e, effClose);
}

TEST_F(X11WindowTest, OpensAndClosesManyTimesAndSideBySide) {
    AEffect* e = module.create();
    ASSERT_NE(e, nullptr);
    Window parent = makeParent();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(open(e, parent)) << "open " << i;
        dispatch(e, effEditIdle);
        ASSERT_EQ(children(parent).size(), 1u) << "open " << i;
        dispatch(e, effEditClose);
        XSync(display, False);
        ASSERT_TRUE(children(parent).empty()) << "close " << i;
    }

    // Two instances at once, each in its own host window: input reaches only the one under it.
    AEffect* other = module.create();
    ASSERT_NE(other, nullptr);
    Window otherParent = makeParent(0, kHeight + 50);
    ASSERT_TRUE(open(e, parent));
    ASSERT_TRUE(open(other, otherParent));
    const Window first = children(parent).at(0), second = children(otherParent).at(0);
    Reference ref;
    dispatch(other, effEditIdle);
    gCalls.clear();
    moveTo(second, kVolumeHandle);
    button(true);
    moveTo(second, kAboveSliders);
    button(false);
    ASSERT_TRUE(idleUntil(e, [&] {
        dispatch(other, effEditIdle);
        return !callsOf(other).empty() && callsOf(other).back().opcode == audioMasterEndEdit;
    }));
    EXPECT_TRUE(callsOf(e).empty());
    EXPECT_EQ(other->getParameter(other, 0), 1.0f);
    EXPECT_EQ(e->getParameter(e, 0), 0.75f);
    expectShows(e, first, ref, "x11-two-first");
    ref.drag(kVolumeHandle, kAboveSliders);
    expectShows(other, second, ref, "x11-two-second");

    dispatch(e, effEditClose);
    dispatch(other, effEditClose);
    XSync(display, False);
    EXPECT_TRUE(children(parent).empty());
    EXPECT_TRUE(children(otherParent).empty());
    dispatch(other, effClose);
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

    // The host's window destroyed under the open editor, then idle, a parameter change and close.
    ASSERT_TRUE(open(e, parent));
    dispatch(e, effEditIdle);
    dropParent(parent);
    e->setParameter(e, 1, 0.25f);
    for (int i = 0; i < 5; ++i) {
        dispatch(e, effEditIdle);
        pause(5);
    }
    dispatch(e, effEditClose);

    // Ids that never were windows: no editor, and the host is told so; nothing of it stays.
    for (std::uintptr_t id : {std::uintptr_t(0x1), std::uintptr_t(0xdeadbeef), std::uintptr_t(0x7ffffff0)}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(id)), 0);
        EXPECT_EQ(dispatch(e, effEditKeyDown, 0, VKEY_UP), -1) << "no frame behind";
        e->setParameter(e, 1, 0.5f);
        dispatch(e, effEditIdle);
        dispatch(e, effEditClose);
    }

    // And the editor still opens in a window after all this.
    Window again = makeParent();
    ASSERT_TRUE(open(e, again));
    Reference ref;
    ref.set(0, e->getParameter(e, 0));
    ref.set(1, e->getParameter(e, 1));
    expectShows(e, children(again).at(0), ref, "x11-reopened");
    dispatch(e, effEditClose);
    dispatch(e, effClose);
}

TEST_F(X11WindowTest, ReopensOnTheCurrentProgramAndTakesTheWheel) {
    AEffect* e = module.create();
    ASSERT_NE(e, nullptr);
    Reference ref;
    Window parent = makeParent();
    ASSERT_TRUE(open(e, parent));
    Window editor = children(parent).at(0);
    settle(e);

    // The second program chosen in the menu, the editor closed and opened again: it shows that one.
    const CPoint second(150, 113 + COptionMenu::kEntryHeight + COptionMenu::kEntryHeight / 2);
    click(editor, kMenuBox);
    settle(e);
    click(editor, second);
    ASSERT_TRUE(idleUntil(e, [&] { return dispatch(e, effGetProgram) == 1; }));
    dispatch(e, effEditClose);
    ASSERT_TRUE(open(e, parent));
    editor = children(parent).at(0);
    ref.click(kMenuBox);
    ref.click(second);
    ref.reopen();
    ASSERT_EQ(ref.menuIndex(), 1);
    expectShows(e, editor, ref, "x11-reopened-on-program");

    // Wheel notches over the Volume slider (at 0.75): up by 0.01, then down by 0.001 with Shift,
    // each inside its own begin and end edit.
    struct Row {
        unsigned button;
        bool shift;
        float value;
    } rows[] = {{4, false, 0.75f + 0.01f}, {5, true, 0.75f + 0.01f - 0.001f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button);
        gCalls.clear();
        moveTo(editor, kVolumeHandle);
        if (row.shift) key(XK_Shift_L, true);
        XTestFakeButtonEvent(display, row.button, True, CurrentTime);
        XTestFakeButtonEvent(display, row.button, False, CurrentTime);
        if (row.shift) key(XK_Shift_L, false);
        ASSERT_TRUE(idleUntil(e, [&] { return !callsOf(e).empty() && callsOf(e).back().opcode == audioMasterEndEdit; }));
        settle(e);
        const std::vector<HostCall> calls = callsOf(e);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].opcode, audioMasterBeginEdit);
        EXPECT_EQ(calls[1].opcode, audioMasterAutomate);
        EXPECT_EQ(calls[1].opt, row.value);
        EXPECT_EQ(calls[2].opcode, audioMasterEndEdit);
        for (const HostCall& c : calls) EXPECT_EQ(c.index, 0);
        EXPECT_EQ(e->getParameter(e, 0), row.value);
        ref.wheel(kVolumeHandle, row.button == 4 ? 1 : -1, row.shift ? kShift : 0);
    }
    expectShows(e, editor, ref, "x11-wheel");
    dispatch(e, effEditClose);
    dispatch(e, effClose);
}

TEST_F(X11WindowTest, ShowsItsPictureBeforeTheFirstIdle) {
    AEffect* e = module.create();
    ASSERT_NE(e, nullptr);
    Reference ref;
    Window parent = makeParent();
    ASSERT_TRUE(open(e, parent));
    const Window editor = children(parent).at(0);
    // No idle call at all: what the window shows was put there by open.
    std::vector<std::uint32_t> shown;
    int diff = -1;
    for (int i = 0; i < 100 && diff != 0; ++i) {
        pause(10);
        XSync(display, False);
        shown = grab(editor);
        diff = differences(shown, ref.surface());
    }
    saveShot("x11-before-idle", shown, kWidth, kHeight);
    EXPECT_EQ(diff, 0) << "pixels differing from the off-screen rendering before any idle";
    dispatch(e, effEditClose);
    dispatch(e, effClose);
}

TEST_F(X11WindowTest, TheHostClosesOrReopensTheEditorDuringARealDrag) {
    AEffect* e = module.create();
    ASSERT_NE(e, nullptr);
    Window parent = makeParent();
    const struct Row {
        VstInt32 opcode;
        bool reopen;
    } rows[] = {
        {audioMasterAutomate, false},
        {audioMasterIdle, false},
        {audioMasterBeginEdit, true},
        {audioMasterIdle, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "opcode " << row.opcode << (row.reopen ? ", reopened" : ""));
        e->setParameter(e, 0, 0.75f);
        ASSERT_TRUE(open(e, parent));
        settle(e);
        ASSERT_EQ(children(parent).size(), 1u);
        const Window editor = children(parent).at(0);
        gCalls.clear();
        bool answered = false;
        gAnswer = [&](AEffect* from, VstInt32 opcode) {
            if (from != e || opcode != row.opcode || answered) return;
            answered = true;
            dispatch(e, effEditClose);
            if (row.reopen) open(e, parent);
        };

        // Pressed on the Volume handle, moved up twice, released: all read at the editor's idle.
        moveTo(editor, kVolumeHandle);
        button(true);
        moveTo(editor, CPoint(101, 200));
        moveTo(editor, kAboveSliders);
        button(false);
        const bool gone = idleUntil(e, [&] {
            for (Window w : children(parent))
                if (w == editor) return false;
            return answered;
        });
        gAnswer = nullptr;
        ASSERT_TRUE(gone) << "the host's answer came and the old window went";
        settle(e);

        const std::vector<HostCall> calls = callsOf(e);
        EXPECT_EQ(countOf(calls, audioMasterBeginEdit), 1);
        EXPECT_EQ(countOf(calls, audioMasterEndEdit), 1);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().opcode, audioMasterEndEdit) << "nothing from the closed editor after its end edit";
        if (!row.reopen) {
            EXPECT_TRUE(children(parent).empty());
            continue;
        }
        // The editor opened in the host's answer shows itself and takes input.
        ASSERT_EQ(children(parent).size(), 1u);
        Reference ref;
        ref.set(0, e->getParameter(e, 0));
        expectShows(e, children(parent).at(0), ref, "x11-reopened-in-drag");
        dispatch(e, effEditClose);
        XSync(display, False);
        EXPECT_TRUE(children(parent).empty());
    }
    dispatch(e, effClose);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) gModulePath = argv[1];
    return RUN_ALL_TESTS();
}
