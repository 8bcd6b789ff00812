// The tools' editor window (the viewer's and the live player's) with the built module's editor, and
// the viewer itself, on a private Xvfb (with-xvfb.sh): a window closed by its owner is gone from the
// server, and one destroyed by another client (as a window manager or a killing client does) leaves
// a close that ends normally, whether or not its events were read first.
//
// No X error handler is installed here: an error the window let through would end the test as it
// ends the viewer.
//
//   editor_window_tests MODULE VIEWER
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VstHost.h"
#include "tools/editorwindow/EditorWindow.h"

extern char** environ;

namespace {

const char* gModulePath = nullptr;
const char* gViewerPath = nullptr;

// The top-level windows of the display named `title`.
std::vector<Window> windowsNamed(Display* display, const std::string& title) {
    XSync(display, False);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name) found.push_back(children[i]);
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Waits (a bounded while) for exactly one top-level window named `title`.
Window waitForWindow(Display* display, const std::string& title) {
    for (int i = 0; i < 300; ++i) {
        const std::vector<Window> found = windowsNamed(display, title);
        if (found.size() == 1) return found[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// A second client's connection: it destroys the windows the way a window manager may.
class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(gModulePath, nullptr) << "usage: editor_window_tests MODULE VIEWER";
        other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr) << "no X display (run through with-xvfb.sh)";
        std::string error;
        ASSERT_TRUE(module.load(gModulePath, error)) << error;
    }
    void TearDown() override {
        if (other) XCloseDisplay(other);
    }

    PluginModule module;
    Display* other = nullptr;
};

TEST_F(EditorWindowTest, ClosingRemovesTheWindowAndTheEditorOpensAgain) {
    EditorWindow window;
    std::string error;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(window.open(module.effect(), "closed by its owner", error)) << error;
        ASSERT_NE(waitForWindow(other, "closed by its owner"), Window(0));
        window.pump();
        window.close();
        EXPECT_FALSE(window.isOpen());
        EXPECT_EQ(window.fd(), -1);
        EXPECT_TRUE(windowsNamed(other, "closed by its owner").empty());
    }
}

TEST_F(EditorWindowTest, ClosesAfterAnotherClientDestroyedTheWindow) {
    struct Case {
        const char* name;
        bool pumped;  // its events read (DestroyNotify among them) before the close
    };
    for (const Case& c : {Case{"destroy seen", true}, Case{"destroy not yet seen", false}}) {
        SCOPED_TRACE(c.name);
        EditorWindow window;
        std::string error;
        ASSERT_TRUE(window.open(module.effect(), c.name, error)) << error;
        const Window w = waitForWindow(other, c.name);
        ASSERT_NE(w, Window(0));
        XDestroyWindow(other, w);
        XSync(other, False);
        if (c.pumped) {
            for (int i = 0; i < 200 && window.isOpen(); ++i) {
                pollfd fd{window.fd(), POLLIN, 0};
                poll(&fd, 1, 50);
                window.pump();
            }
            EXPECT_FALSE(window.isOpen()) << "the window's destruction was not noticed";
        }
        window.close();
        EXPECT_FALSE(window.isOpen());
        window.close();  // a second close does nothing
    }
    // The instance is fine: its editor opens and closes again in a new window.
    EditorWindow again;
    std::string error;
    ASSERT_TRUE(again.open(module.effect(), "after the destroys", error)) << error;
    again.pump();
    again.close();
}

// The viewer, its window destroyed by another client, ends as if its window had been closed.
TEST(Viewer, EndsNormallyWhenAnotherClientDestroysItsWindow) {
    ASSERT_NE(gViewerPath, nullptr) << "usage: editor_window_tests MODULE VIEWER";
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr) << "no X display (run through with-xvfb.sh)";
    ASSERT_TRUE(windowsNamed(other, "Miraluth Demo").empty());
    std::vector<char*> argv = {const_cast<char*>(gViewerPath), const_cast<char*>(gModulePath), nullptr};
    pid_t viewer = 0;
    ASSERT_EQ(posix_spawn(&viewer, gViewerPath, nullptr, nullptr, argv.data(), environ), 0);

    const Window w = waitForWindow(other, "Miraluth Demo");
    EXPECT_NE(w, Window(0)) << "the viewer showed no window";
    if (w) {
        XDestroyWindow(other, w);
        XSync(other, False);
    }
    // Without --seconds the viewer ends only when its window goes; it is stopped after a long while.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 600 && ended == 0; ++i) {
        ended = waitpid(viewer, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ended == 0) {
        kill(viewer, SIGKILL);
        waitpid(viewer, &status, 0);
        ADD_FAILURE() << "the viewer did not end when its window was destroyed";
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << "the viewer ended by a signal";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    XCloseDisplay(other);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) gModulePath = argv[1];
    if (argc > 2) gViewerPath = argv[2];
    return RUN_ALL_TESTS();
}
