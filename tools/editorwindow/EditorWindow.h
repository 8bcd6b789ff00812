// A plug-in's editor in a top-level X11 window of the host's own, as the viewer and the live player
// show it: a window of the editor's size (not resizable) with a title, made, mapped and handed to
// effEditOpen; the editor's idle is called about 30 times a second, and keys pressed in the window
// go to the editor as a host forwards them. Closing the window closes the editor.
//
// One thread only, the host's GUI thread (the editor opens its own display connection).
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <string>

#include "vst2/aeffect.h"

class EditorWindow {
public:
    EditorWindow() = default;
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // Opens the instance's editor in a new window named `title`. False with a message when the
    // plug-in has no editor or there is no X display.
    bool open(AEffect* effect, const std::string& title, std::string& error);
    bool isOpen() const { return open_; }
    // The display connection's descriptor, to wait on; -1 when closed.
    int fd() const;
    // Handles the window's events and calls the editor's idle when it is due.
    void pump();
    // Milliseconds until the next idle is due.
    int msUntilIdle() const;
    // Closes the editor (effEditClose) and the window; also when the window was destroyed from
    // outside (by the window manager or another client), seen by pump or not.
    void close();

private:
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) const;

    AEffect* effect_ = nullptr;
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom deleteWindow_ = 0;
    bool open_ = false;
    std::chrono::steady_clock::time_point nextIdle_{};
};
