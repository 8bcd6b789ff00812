// The window back end of the platform this build is for: X11 (gui/x11) on Linux, Win32 (gui/win32)
// on Windows, chosen by gui/CMakeLists.txt and linked as mir_gui_native. The kit installs no back end
// by itself: the module's entry point installs this one (setPlatformWindowFactory), and a program
// that makes frames without it (the tests, the editor's pictures) keeps them off-screen or installs
// a back end of its own.
#pragma once

#include "gui/CPlatformWindow.h"

// The factory of this platform's windows; it makes none for a frame without a parent window.
CPlatformWindowFactory nativeWindowFactory();
