// The editor of the built Windows module (LoadLibrary'd, through its entry point) in a top-level
// window made by this test: the child window it opens, its pixels (taken with PrintWindow and from
// the window's device context) against the same editor drawn off-screen in this process, and the
// scenarios of Scenarios.h driven by the messages the system sends: mouse messages with the capture
// during a drag (and none for a click), a Control-click by the key state, the program menu, keys,
// many opens and closes, two instances at once, hosts that close the editor in their answers, and
// the window class's life; then the wheel and the capture's end. Runs under wine on a private Xvfb
// (with-xvfb.sh).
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

#include <windows.h>

namespace {

std::string gModulePath;
const char kEditorClass[] = "MiraluthEditorWindow";

LPARAM at(CPoint p) { return MAKELPARAM(p.x, p.y); }

void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// The fixture is the Windows way into the scenarios (its members are what Scenarios.h names).
class Win32WindowTest : public ::testing::Test {
public:
    using Handle = HWND;

    void SetUp() override {
        HostLog::get().reset();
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
        HostLog::get().reset();
    }

    AEffect* create() {
        AEffect* e = entry(recordingHost);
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
    static std::vector<HWND> editors(HWND parent) {
        std::vector<HWND> out;
        for (HWND w = child(parent); w; w = GetWindow(w, GW_HWNDNEXT)) out.push_back(w);
        return out;
    }
    static bool gone(HWND, HWND editor) { return !IsWindow(editor); }
    bool classRegistered() {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        return GetClassInfoExA(module, kEditorClass, &wc) != 0;
    }
    void expectClassRegistered(bool registered) { EXPECT_EQ(classRegistered(), registered) << "the editor's window class"; }
    bool open(AEffect* e, HWND parent) { return dispatch(e, effEditOpen, 0, 0, parent) == 1; }

    static void idle(AEffect* e) {
        pump();
        dispatch(e, effEditIdle);
        pump();
    }
    static void settle(AEffect* e) {
        for (int i = 0; i < 6; ++i) {
            idle(e);
            Sleep(5);
        }
    }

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
    // Idles until the window, printed and as shown, holds what the reference drew; saves it as
    // win32-`shot`.
    void expectShows(AEffect* e, HWND window, const Reference& ref, const char* shot) {
        const std::string name = std::string("win32-") + shot;
        std::vector<std::uint32_t> printed, shown;
        int printedDiff = -1, shownDiff = -1;
        idleUntil(e, [&] {
            printed = grab(window, true);
            shown = grab(window, false);
            printedDiff = differences(printed, ref.surface());
            shownDiff = differences(shown, ref.surface());
            return printedDiff == 0 && shownDiff == 0;
        });
        saveShot(name.c_str(), printed, kWidth, kHeight);
        if (printedDiff != 0 || shownDiff != 0) {
            saveShot((name + "-shown").c_str(), shown, kWidth, kHeight);
            saveShot((name + "-expected").c_str(), ref.surface());
        }
        EXPECT_EQ(printedDiff, 0) << "printed pixels differing from the off-screen rendering (" << name << ")";
        EXPECT_EQ(shownDiff, 0) << "shown pixels differing from the off-screen rendering (" << name << ")";
    }
    // The same from messages only, no idle call: WM_PAINT puts what open drew.
    void expectShowsBeforeIdle(HWND window, const Reference& ref, const char* shot) {
        const std::string name = std::string("win32-") + shot;
        std::vector<std::uint32_t> printed, shown;
        int printedDiff = -1, shownDiff = -1;
        for (int i = 0; i < 100 && (printedDiff != 0 || shownDiff != 0); ++i) {
            pump();
            printed = grab(window, true);
            shown = grab(window, false);
            printedDiff = differences(printed, ref.surface());
            shownDiff = differences(shown, ref.surface());
            if (printedDiff != 0 || shownDiff != 0) Sleep(10);
        }
        saveShot(name.c_str(), shown, kWidth, kHeight);
        EXPECT_EQ(printedDiff, 0) << "printed pixels before any idle";
        EXPECT_EQ(shownDiff, 0) << "shown pixels before any idle";
    }

    // Mouse messages as the system sends them to the window under the pointer (or holding the capture).
    static void press(HWND w, CPoint p, WPARAM keys = 0) { SendMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON | keys, at(p)); }
    static void moveTo(HWND w, CPoint p, WPARAM keys = MK_LBUTTON) { SendMessageA(w, WM_MOUSEMOVE, keys, at(p)); }
    static void release(HWND w, CPoint p, WPARAM keys = 0) { SendMessageA(w, WM_LBUTTONUP, keys, at(p)); }
    // A click on what starts no drag: the mouse stays free even while the button is down.
    static void click(HWND w, CPoint p) {
        press(w, p);
        EXPECT_EQ(GetCapture(), nullptr) << "a click that starts no drag";
        release(w, p);
    }
    // The pointer comes to the entry of the open list before the click.
    static void chooseEntry(HWND w, CPoint p) {
        moveTo(w, p, 0);
        click(w, p);
    }
    // The thread's key state, which GetKeyState reads.
    static void holdKey(int vk, bool down) {
        BYTE state[256];
        GetKeyboardState(state);
        state[vk] = down ? 0x80 : 0;
        SetKeyboardState(state);
    }
    // Control held by the key state and in the messages' key flags.
    static void controlClick(HWND w, CPoint p) {
        holdKey(VK_CONTROL, true);
        press(w, p, MK_CONTROL);
        EXPECT_EQ(GetCapture(), nullptr) << "a Control-click starts no drag";
        release(w, p, MK_CONTROL);
        holdKey(VK_CONTROL, false);
    }
    // The window holds the mouse from the press (while it is there) to the release.
    static void drag(HWND w, std::initializer_list<CPoint> path) {
        press(w, *path.begin());
        if (IsWindow(w)) {
            EXPECT_EQ(GetCapture(), w) << "the drag holds the mouse";
        }
        for (auto p = path.begin() + 1; p != path.end(); ++p) moveTo(w, *p);
        release(w, *(path.end() - 1));
        EXPECT_EQ(GetCapture(), nullptr) << "and lets go at the release";
    }
    // Above the window: only the capture brings this here.
    static CPoint dragTop() { return CPoint(101, -40); }
    static void keyDown(HWND w) {
        SendMessageA(w, WM_KEYDOWN, VK_DOWN, 1);
        SendMessageA(w, WM_KEYUP, VK_DOWN, 1 | (3u << 30));
    }
    static void expectFocus(AEffect*, HWND editor) { EXPECT_EQ(GetFocus(), editor) << "the editor took the keyboard"; }

    // In a drag, holding the capture: the editor lets go with the window, and the drag ends.
    static void destroyParentUnderTheEditor(AEffect* e, HWND parent) {
        clearCalls();
        press(child(parent), kVolumeHandle);
        DestroyWindow(parent);
        EXPECT_EQ(GetCapture(), nullptr) << "let go with the window";
        EXPECT_EQ(countOf(callsOf(e), audioMasterEndEdit), 1) << "the drag ended with it";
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
    EXPECT_EQ(editors(parent).size(), 1u);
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
    followsMouseAndKeyboard(*this, e, parent, editor, ref);
    EXPECT_FALSE(IsWindow(editor));
    dispatch(e, effClose);
}

TEST_F(Win32WindowTest, OpensAndClosesManyTimesSideBySideAndAfterItsParentWent) {
    AEffect* e = create();
    ASSERT_NE(e, nullptr);
    HWND parent = makeParent();
    opensAndClosesManyTimes(*this, e, parent);
    if (HasFatalFailure()) return;
    twoSideBySide(*this, e, parent);
    if (HasFatalFailure()) return;
    survivesItsParentGoingAndParentsThatAreNoWindows(*this, e);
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

    // A Control-click on the Velocity slider (at its default already) leaves the mouse free too.
    controlClick(editor, kVelocityHandle);
    reopensOnTheChosenProgram(*this, e, parent, editor, ref);
    if (HasFatalFailure()) return;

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
        clearCalls();
        PostMessageA(editor, WM_MOUSEWHEEL, MAKEWPARAM(row.keys, WORD(row.delta)), MAKELPARAM(onVolume.x, onVolume.y));
        pump();
        if (!row.notch) {
            EXPECT_TRUE(callsOf(e).empty());
            continue;
        }
        expectOneEdit(e, 0, row.value);
        ref.wheel(kVolumeHandle, row.delta > 0 ? 1 : -1, row.keys & MK_SHIFT ? kShift : 0);
    }
    expectShows(e, editor, ref, "wheel");

    // A drag holds the mouse; it lets go when the release went elsewhere (a move with no button
    // down) and when the editor closes mid-drag, each time with the drag's end edit.
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "closed" : "lost release");
        clearCalls();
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

TEST_F(Win32WindowTest, PaintsItsPictureBeforeTheFirstIdle) { showsItsPictureBeforeTheFirstIdle(*this); }

TEST_F(Win32WindowTest, TheHostClosesOrReopensTheEditorDuringADragOrAKey) {
    theHostClosesOrReopensTheEditorDuringInput(*this);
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
