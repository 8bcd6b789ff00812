// The editor of the built Windows module (LoadLibrary'd, through its entry point) in a top-level
// window made by this test: the child window it opens, its pixels (taken with PrintWindow and from
// the window's device context) against the same editor drawn off-screen in this process, mouse
// messages with the capture during a drag, a Control-click by the key state, the program menu, a
// key, many opens and closes, two instances at once, and the window class's life. Runs under wine
// on a private Xvfb (with-xvfb.sh).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/COptionMenu.h"
#include "tests/window/Shots.h"
#include "tests/window/TestHost.h"

#include <windows.h>

namespace {

std::string gModulePath;
const char kEditorClass[] = "MiraluthEditorWindow";
constexpr int kWidth = 500, kHeight = 315;

LPARAM at(CPoint p) { return MAKELPARAM(p.x, p.y); }

void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

class Win32WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        ASSERT_FALSE(gModulePath.empty()) << "usage: win32_window_tests <module>";
        module = LoadLibraryA(gModulePath.c_str());
        ASSERT_NE(module, nullptr) << "cannot load " << gModulePath << " (error " << GetLastError() << ")";
        entry = reinterpret_cast<AEffect*(VSTCALLBACK*)(audioMasterCallback)>(
            reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")));
        ASSERT_NE(entry, nullptr);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "MiraluthTestHost";
        RegisterClassA(&wc);
    }
    void TearDown() override {
        for (HWND w : parents)
            if (IsWindow(w)) DestroyWindow(w);
        pump();
        if (module) FreeLibrary(module);
        UnregisterClassA("MiraluthTestHost", GetModuleHandleA(nullptr));
        gCalls.clear();
    }

    AEffect* create() {
        AEffect* e = entry(host);
        if (e) dispatch(e, effOpen);
        return e;
    }

    HWND makeParent(int x = 0, int y = 0) {
        HWND w = CreateWindowExA(WS_EX_TOPMOST, "MiraluthTestHost", "host", WS_POPUP | WS_VISIBLE, x, y, kWidth + 40,
                                 kHeight + 40, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        parents.push_back(w);
        pump();
        return w;
    }

    static HWND child(HWND parent) { return GetWindow(parent, GW_CHILD); }
    bool classRegistered() {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        return GetClassInfoExA(module, kEditorClass, &wc) != 0;
    }
    bool open(AEffect* e, HWND parent) { return dispatch(e, effEditOpen, 0, 0, parent) == 1; }

    // Lets messages and the editor's idle run until `done` holds (or two seconds have passed).
    bool idleUntil(AEffect* e, const std::function<bool()>& done) {
        for (int i = 0; i < 200; ++i) {
            pump();
            dispatch(e, effEditIdle);
            pump();
            if (done()) return true;
            Sleep(10);
        }
        return false;
    }

    // The child's pixels, 0x00RRGGBB, through PrintWindow (print) or read from its device context.
    static std::vector<std::uint32_t> grab(HWND window, bool print) {
        std::vector<std::uint32_t> out;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = -kHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (memory && dib && bits) {
            HGDIOBJ old = SelectObject(memory, dib);
            bool ok;
            if (print) {
                ok = PrintWindow(window, memory, 0) != 0;
            } else {
                HDC source = GetDC(window);
                ok = BitBlt(memory, 0, 0, kWidth, kHeight, source, 0, 0, SRCCOPY) != 0;
                ReleaseDC(window, source);
            }
            GdiFlush();
            if (ok) {
                const auto* p = static_cast<const std::uint32_t*>(bits);
                out.assign(p, p + std::size_t(kWidth) * kHeight);
                for (std::uint32_t& v : out) v &= 0xffffff;
            }
            SelectObject(memory, old);
        }
        if (dib) DeleteObject(dib);
        if (memory) DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        return out;
    }
    static int differences(const std::vector<std::uint32_t>& shown, const CDrawContext& expected) {
        if (shown.size() != std::size_t(kWidth) * kHeight) return -1;
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) n += shown[std::size_t(y) * kWidth + x] != (expected.pixel(x, y) & 0xffffff);
        return n;
    }
    // Idles until the window, printed and as shown, holds what the reference drew; saves it as `shot`.
    void expectShows(AEffect* e, HWND window, const Reference& ref, const char* shot) {
        std::vector<std::uint32_t> printed, shown;
        int printedDiff = -1, shownDiff = -1;
        idleUntil(e, [&] {
            printed = grab(window, true);
            shown = grab(window, false);
            printedDiff = differences(printed, ref.surface());
            shownDiff = differences(shown, ref.surface());
            return printedDiff == 0 && shownDiff == 0;
        });
        saveShot(shot, printed, kWidth, kHeight);
        if (printedDiff != 0 || shownDiff != 0) {
            saveShot((std::string(shot) + "-shown").c_str(), shown, kWidth, kHeight);
            saveShot((std::string(shot) + "-expected").c_str(), ref.surface());
        }
        EXPECT_EQ(printedDiff, 0) << "printed pixels differing from the off-screen rendering (" << shot << ")";
        EXPECT_EQ(shownDiff, 0) << "shown pixels differing from the off-screen rendering (" << shot << ")";
    }

    // Mouse messages as the system sends them to the window under the pointer (or holding the capture).
    static void press(HWND w, CPoint p, WPARAM keys = 0) { SendMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON | keys, at(p)); }
    static void moveTo(HWND w, CPoint p, WPARAM keys = MK_LBUTTON) { SendMessageA(w, WM_MOUSEMOVE, keys, at(p)); }
    static void release(HWND w, CPoint p, WPARAM keys = 0) { SendMessageA(w, WM_LBUTTONUP, keys, at(p)); }
    static void click(HWND w, CPoint p) {
        press(w, p);
        release(w, p);
    }
    // The thread's key state, which GetKeyState reads.
    static void holdKey(int vk, bool down) {
        BYTE state[256];
        GetKeyboardState(state);
        state[vk] = down ? 0x80 : 0;
        SetKeyboardState(state);
    }

    HMODULE module = nullptr;
    AEffect*(VSTCALLBACK* entry)(audioMasterCallback) = nullptr;
    std::vector<HWND> parents;
};

TEST_F(Win32WindowTest, OpensAChildWindowThatPaintsAndTakesMouseAndKeys) {
    AEffect* e = create();
    ASSERT_NE(e, nullptr);
    Reference ref;
    ASSERT_NE(ref.effect(), nullptr);
    HWND parent = makeParent();

    EXPECT_FALSE(classRegistered());
    ASSERT_TRUE(open(e, parent));
    EXPECT_TRUE(classRegistered());
    HWND editor = child(parent);
    ASSERT_NE(editor, nullptr);
    char name[64] = {};
    GetClassNameA(editor, name, sizeof name);
    EXPECT_STREQ(name, kEditorClass);
    EXPECT_TRUE(GetWindowLongA(editor, GWL_STYLE) & WS_CHILD);
    RECT r;
    GetWindowRect(editor, &r);
    POINT corner{r.left, r.top};
    ScreenToClient(parent, &corner);
    EXPECT_EQ(corner.x, 0);
    EXPECT_EQ(corner.y, 0);
    EXPECT_EQ(r.right - r.left, kWidth);
    EXPECT_EQ(r.bottom - r.top, kHeight);
    EXPECT_TRUE(IsWindowVisible(editor));
    expectShows(e, editor, ref, "win32-opened");

    // A drag of the Volume handle: the window holds the mouse from the press to the release.
    press(editor, kVolumeHandle);
    EXPECT_EQ(GetCapture(), editor);
    moveTo(editor, CPoint(101, 200));
    moveTo(editor, CPoint(101, -40));  // above the window: only the capture brings this here
    release(editor, CPoint(101, -40));
    EXPECT_EQ(GetCapture(), nullptr);
    std::vector<HostCall> calls = callsOf(e);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().opcode, audioMasterBeginEdit);
    EXPECT_EQ(calls.front().index, 0);
    EXPECT_EQ(calls[calls.size() - 2].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[calls.size() - 2].opt, 1.0f);
    EXPECT_EQ(calls.back().opcode, audioMasterEndEdit);
    EXPECT_EQ(calls.back().index, 0);
    ref.drag(kVolumeHandle, CPoint(101, -40));
    expectShows(e, editor, ref, "win32-volume-dragged");

    // The click gave the window the keyboard focus; Down takes 0.1 off the focused Volume slider.
    EXPECT_EQ(GetFocus(), editor);
    gCalls.clear();
    SendMessageA(editor, WM_KEYDOWN, VK_DOWN, 1);
    SendMessageA(editor, WM_KEYUP, VK_DOWN, 1 | (3u << 30));
    calls = callsOf(e);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[0].index, 0);
    EXPECT_NEAR(calls[0].opt, 0.9f, 1e-6);
    ref.key(VKEY_DOWN);
    expectShows(e, editor, ref, "win32-volume-key");

    // Control held (by the key state): the Velocity slider, set to 0.5 by the host, goes to 1.0.
    e->setParameter(e, 1, 0.5f);
    ref.set(1, 0.5f);
    gCalls.clear();
    holdKey(VK_CONTROL, true);
    press(editor, kVelocityHandle, MK_CONTROL);
    release(editor, kVelocityHandle, MK_CONTROL);
    holdKey(VK_CONTROL, false);
    calls = callsOf(e);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[0].index, 1);
    EXPECT_EQ(calls[0].opt, 1.0f);
    ref.click(kVelocityHandle, kControl);
    expectShows(e, editor, ref, "win32-velocity-default");

    // The program menu.
    gCalls.clear();
    click(editor, kMenuBox);
    ref.click(kMenuBox);
    expectShows(e, editor, ref, "win32-menu-open");
    const CPoint second(150, 113 + COptionMenu::kEntryHeight + COptionMenu::kEntryHeight / 2);
    moveTo(editor, second, 0);
    click(editor, second);
    EXPECT_EQ(dispatch(e, effGetProgram), 1);
    EXPECT_TRUE(callsOf(e).empty());
    ref.click(second);
    expectShows(e, editor, ref, "win32-menu-chosen");

    dispatch(e, effEditClose);
    EXPECT_EQ(child(parent), nullptr);
    EXPECT_FALSE(IsWindow(editor));
    EXPECT_FALSE(classRegistered());
    dispatch(e, effClose);
}

TEST_F(Win32WindowTest, OpensAndClosesManyTimesSideBySideAndAfterItsParentWent) {
    AEffect* e = create();
    AEffect* other = create();
    ASSERT_NE(e, nullptr);
    ASSERT_NE(other, nullptr);
    HWND parent = makeParent();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(open(e, parent)) << "open " << i;
        pump();
        dispatch(e, effEditIdle);
        ASSERT_NE(child(parent), nullptr) << "open " << i;
        dispatch(e, effEditClose);
        ASSERT_EQ(child(parent), nullptr) << "close " << i;
    }
    EXPECT_FALSE(classRegistered());

    // Two at once: the class stays until the last window closes; input reaches only its own.
    HWND otherParent = makeParent(0, kHeight + 50);
    ASSERT_TRUE(open(e, parent));
    ASSERT_TRUE(open(other, otherParent));
    HWND second = child(otherParent);
    ASSERT_NE(second, nullptr);
    gCalls.clear();
    press(second, kVolumeHandle);
    moveTo(second, kAboveSliders);
    release(second, kAboveSliders);
    EXPECT_TRUE(callsOf(e).empty());
    EXPECT_EQ(other->getParameter(other, 0), 1.0f);
    Reference ref;
    expectShows(e, child(parent), ref, "win32-two-first");
    ref.drag(kVolumeHandle, kAboveSliders);
    expectShows(other, second, ref, "win32-two-second");
    dispatch(e, effEditClose);
    EXPECT_TRUE(classRegistered());
    dispatch(other, effEditClose);
    EXPECT_FALSE(classRegistered());

    // The host's window destroyed under the open editor (its child goes with it), then idle, a
    // parameter change and close; afterwards the editor opens again as before.
    ASSERT_TRUE(open(e, parent));
    gCalls.clear();
    press(child(parent), kVolumeHandle);  // in a drag, holding the capture
    DestroyWindow(parent);
    EXPECT_EQ(GetCapture(), nullptr) << "let go with the window";
    EXPECT_EQ(countOf(callsOf(e), audioMasterEndEdit), 1) << "the drag ended with it";
    e->setParameter(e, 1, 0.25f);
    for (int i = 0; i < 5; ++i) {
        pump();
        dispatch(e, effEditIdle);
    }
    dispatch(e, effEditClose);
    EXPECT_FALSE(classRegistered());
    HWND again = makeParent();
    ASSERT_TRUE(open(e, again));
    ref.set(0, e->getParameter(e, 0));
    ref.set(1, e->getParameter(e, 1));
    expectShows(e, child(again), ref, "win32-reopened");
    dispatch(e, effEditClose);
    dispatch(other, effClose);
    dispatch(e, effClose);
}

TEST_F(Win32WindowTest, ReopensOnTheCurrentProgramTakesTheWheelAndHoldsTheMouseOnlyForADrag) {
    AEffect* e = create();
    ASSERT_NE(e, nullptr);
    Reference ref;
    HWND parent = makeParent();
    ASSERT_TRUE(open(e, parent));
    HWND editor = child(parent);
    ASSERT_NE(editor, nullptr);

    // Clicks that start no drag leave the mouse free even while the button is down.
    press(editor, kMenuBox);
    EXPECT_EQ(GetCapture(), nullptr) << "the menu's box";
    release(editor, kMenuBox);
    const CPoint second(150, 113 + COptionMenu::kEntryHeight + COptionMenu::kEntryHeight / 2);
    moveTo(editor, second, 0);
    press(editor, second);
    EXPECT_EQ(GetCapture(), nullptr) << "an entry of the list";
    release(editor, second);
    ASSERT_EQ(dispatch(e, effGetProgram), 1);
    holdKey(VK_CONTROL, true);
    press(editor, kVelocityHandle, MK_CONTROL);
    EXPECT_EQ(GetCapture(), nullptr) << "a Control-click";
    release(editor, kVelocityHandle, MK_CONTROL);
    holdKey(VK_CONTROL, false);

    // Closed and opened again, the editor shows the program chosen.
    dispatch(e, effEditClose);
    ASSERT_TRUE(open(e, parent));
    editor = child(parent);
    ASSERT_NE(editor, nullptr);
    ref.click(kMenuBox);
    ref.click(second);
    ref.reopen();
    ASSERT_EQ(ref.menuIndex(), 1);
    expectShows(e, editor, ref, "win32-reopened-on-program");

    // Wheel messages over the Volume slider (at 0.75), as posted by the system: a notch is 120, finer
    // wheels add up to one; Shift makes it a thousandth.
    POINT onVolume{kVolumeHandle.x, kVolumeHandle.y};
    ClientToScreen(editor, &onVolume);
    struct Row {
        short delta;
        WPARAM keys;
        bool notch;
        float value;
    } rows[] = {
        {120, 0, true, 0.75f + 0.01f},
        {-60, MK_SHIFT, false, 0.75f + 0.01f},
        {-60, MK_SHIFT, true, 0.75f + 0.01f - 0.001f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.delta);
        gCalls.clear();
        PostMessageA(editor, WM_MOUSEWHEEL, MAKEWPARAM(row.keys, WORD(row.delta)), MAKELPARAM(onVolume.x, onVolume.y));
        pump();
        const std::vector<HostCall> calls = callsOf(e);
        if (!row.notch) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].opcode, audioMasterBeginEdit);
        EXPECT_EQ(calls[1].opcode, audioMasterAutomate);
        EXPECT_EQ(calls[1].opt, row.value);
        EXPECT_EQ(calls[2].opcode, audioMasterEndEdit);
        for (const HostCall& c : calls) EXPECT_EQ(c.index, 0);
        EXPECT_EQ(e->getParameter(e, 0), row.value);
        ref.wheel(kVolumeHandle, row.delta > 0 ? 1 : -1, row.keys & MK_SHIFT ? kShift : 0);
    }
    expectShows(e, editor, ref, "win32-wheel");

    // A drag holds the mouse; it lets go when the release went elsewhere (a move with no button
    // down) and when the editor closes mid-drag, each time with the drag's end edit.
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "closed" : "lost release");
        gCalls.clear();
        press(editor, kVolumeHandle);
        EXPECT_EQ(GetCapture(), editor);
        moveTo(editor, CPoint(101, 200));
        if (byClose)
            dispatch(e, effEditClose);
        else
            moveTo(editor, CPoint(101, 190), 0);
        EXPECT_EQ(GetCapture(), nullptr);
        const std::vector<HostCall> calls = callsOf(e);
        EXPECT_EQ(countOf(calls, audioMasterBeginEdit), 1);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().opcode, audioMasterEndEdit);
        if (!byClose) {
            moveTo(editor, CPoint(101, 120));
            EXPECT_EQ(callsOf(e).size(), calls.size()) << "the drag is over";
        }
    }
    EXPECT_EQ(child(parent), nullptr);
    dispatch(e, effClose);
}

TEST_F(Win32WindowTest, ParentsThatAreNoWindowsGetNoEditor) {
    AEffect* e = create();
    ASSERT_NE(e, nullptr);
    for (std::uintptr_t id : {std::uintptr_t(0x1), std::uintptr_t(0xdeadbeef)}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(id)), 0);
        EXPECT_EQ(dispatch(e, effEditKeyDown, 0, VKEY_UP), -1) << "no frame behind";
        EXPECT_FALSE(classRegistered());
        e->setParameter(e, 1, 0.5f);
        dispatch(e, effEditIdle);
        dispatch(e, effEditClose);
    }
    HWND parent = makeParent();
    ASSERT_TRUE(open(e, parent));
    EXPECT_NE(child(parent), nullptr);
    dispatch(e, effEditClose);
    dispatch(e, effClose);
}

TEST_F(Win32WindowTest, PaintsItsPictureBeforeTheFirstIdle) {
    AEffect* e = create();
    ASSERT_NE(e, nullptr);
    Reference ref;
    HWND parent = makeParent();
    ASSERT_TRUE(open(e, parent));
    HWND editor = child(parent);
    ASSERT_NE(editor, nullptr);
    // Messages only, no idle call: WM_PAINT puts what open drew.
    std::vector<std::uint32_t> printed, shown;
    int printedDiff = -1, shownDiff = -1;
    for (int i = 0; i < 100 && (printedDiff != 0 || shownDiff != 0); ++i) {
        pump();
        printed = grab(editor, true);
        shown = grab(editor, false);
        printedDiff = differences(printed, ref.surface());
        shownDiff = differences(shown, ref.surface());
        if (printedDiff != 0 || shownDiff != 0) Sleep(10);
    }
    saveShot("win32-before-idle", shown, kWidth, kHeight);
    EXPECT_EQ(printedDiff, 0);
    EXPECT_EQ(shownDiff, 0);
    dispatch(e, effEditClose);
    dispatch(e, effClose);
}

TEST_F(Win32WindowTest, TheHostClosesOrReopensTheEditorDuringADragOrAKey) {
    AEffect* e = create();
    ASSERT_NE(e, nullptr);
    HWND parent = makeParent();
    const struct Row {
        VstInt32 opcode;
        bool reopen;
        bool byKey;
    } rows[] = {
        {audioMasterAutomate, false, false},
        {audioMasterIdle, false, false},
        {audioMasterBeginEdit, true, false},
        {audioMasterEndEdit, true, false},
        {audioMasterAutomate, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "opcode " << row.opcode << (row.reopen ? ", reopened" : "")
                                        << (row.byKey ? ", key" : ""));
        e->setParameter(e, 0, 0.75f);
        e->setParameter(e, 1, 1.0f);
        ASSERT_TRUE(open(e, parent));
        pump();
        dispatch(e, effEditIdle);
        HWND editor = child(parent);
        ASSERT_NE(editor, nullptr);
        gCalls.clear();
        bool answered = false;
        gAnswer = [&](AEffect* from, VstInt32 opcode) {
            if (from != e || opcode != row.opcode || answered) return;
            answered = true;
            dispatch(e, effEditClose);
            if (row.reopen) open(e, parent);
        };
        // Sent as the system sends them; once the window is gone, the messages go nowhere.
        if (row.byKey) {
            SendMessageA(editor, WM_KEYDOWN, VK_DOWN, 1);
            SendMessageA(editor, WM_KEYUP, VK_DOWN, 1 | (3u << 30));
        } else {
            press(editor, kVolumeHandle);
            moveTo(editor, CPoint(101, 200));
            moveTo(editor, kAboveSliders);
            release(editor, kAboveSliders);
        }
        gAnswer = nullptr;
        pump();
        ASSERT_TRUE(answered);
        EXPECT_FALSE(IsWindow(editor)) << "the old window went once the message was handled";
        EXPECT_EQ(GetCapture(), nullptr);

        const std::vector<HostCall> calls = callsOf(e);
        EXPECT_EQ(countOf(calls, audioMasterBeginEdit), row.byKey ? 0 : 1);
        EXPECT_EQ(countOf(calls, audioMasterEndEdit), row.byKey ? 0 : 1);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().opcode, row.byKey ? audioMasterAutomate : audioMasterEndEdit)
            << "nothing from the closed editor after the answer";
        if (!row.reopen) {
            EXPECT_EQ(child(parent), nullptr);
            continue;
        }
        HWND again = child(parent);
        ASSERT_NE(again, nullptr);
        Reference ref;
        ref.set(0, e->getParameter(e, 0));
        expectShows(e, again, ref, "win32-reopened-in-drag");
        dispatch(e, effEditClose);
        EXPECT_EQ(child(parent), nullptr);
    }
    EXPECT_FALSE(classRegistered());
    dispatch(e, effClose);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        // Built on the Unix side: the same file as the emulator's drive Z sees it.
        gModulePath = argv[1];
        if (!gModulePath.empty() && gModulePath[0] == '/') {
            for (char& c : gModulePath)
                if (c == '/') c = '\\';
            gModulePath = "Z:" + gModulePath;
        }
    }
    return RUN_ALL_TESTS();
}
