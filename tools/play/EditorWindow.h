// The instrument's own editor in a top-level X11 window of the player's, the way miraluth-viewer
// shows it: the window is made, mapped, handed to effEditOpen, and the editor's idle is called about
// 30 times a second. Keys pressed in the window go to the editor as a host forwards them.
//
// Main thread only (the editor is the instance's GUI; it opens its own display connection).
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <string>

#include "VstHost.h"

class EditorWindow {
public:
    EditorWindow() = default;
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // False with a message when the plug-in has no editor or there is no X display.
    bool open(PluginModule& module, const std::string& title, std::string& error);
    bool isOpen() const { return open_; }
    // The display connection's descriptor, to wait on; -1 when closed.
    int fd() const;
    // Handles the window's events and calls the editor's idle when it is due. Closing the window
    // closes the editor; the player goes on.
    void pump();
    // Milliseconds until the next idle is due.
    int msUntilIdle() const;
    void close();

private:
    PluginModule* module_ = nullptr;
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom deleteWindow_ = 0;
    bool open_ = false;
    std::chrono::steady_clock::time_point nextIdle_{};
};
