// X11 keys as the VST 2 editor protocol carries them: a character (lower-case ASCII), a virtual key
// code and the modifier bits. Shared by the window back end and the viewer, which forwards the keys
// of its own window the way a host does.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "vst2/aeffect.h"

namespace x11keys {

inline unsigned char virtualKey(KeySym sym) {
    if (sym >= XK_F1 && sym <= XK_F12) return static_cast<unsigned char>(VKEY_F1 + (sym - XK_F1));
    if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<unsigned char>(VKEY_NUMPAD0 + (sym - XK_KP_0));
    switch (sym) {
        case XK_BackSpace: return VKEY_BACK;
        case XK_Tab: return VKEY_TAB;
        case XK_Clear: return VKEY_CLEAR;
        case XK_Return: return VKEY_RETURN;
        case XK_Pause: return VKEY_PAUSE;
        case XK_Escape: return VKEY_ESCAPE;
        case XK_space: return VKEY_SPACE;
        case XK_End: case XK_KP_End: return VKEY_END;
        case XK_Home: case XK_KP_Home: return VKEY_HOME;
        case XK_Left: case XK_KP_Left: return VKEY_LEFT;
        case XK_Up: case XK_KP_Up: return VKEY_UP;
        case XK_Right: case XK_KP_Right: return VKEY_RIGHT;
        case XK_Down: case XK_KP_Down: return VKEY_DOWN;
        case XK_Page_Up: case XK_KP_Page_Up: return VKEY_PAGEUP;
        case XK_Page_Down: case XK_KP_Page_Down: return VKEY_PAGEDOWN;
        case XK_KP_Enter: return VKEY_ENTER;
        case XK_Insert: case XK_KP_Insert: return VKEY_INSERT;
        case XK_Delete: case XK_KP_Delete: return VKEY_DELETE;
        case XK_Shift_L: case XK_Shift_R: return VKEY_SHIFT;
        case XK_Control_L: case XK_Control_R: return VKEY_CONTROL;
        case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return VKEY_ALT;
        default: return 0;
    }
}

inline unsigned char modifiers(unsigned int state) {
    unsigned char bits = 0;
    if (state & ShiftMask) bits |= MODIFIER_SHIFT;
    if (state & Mod1Mask) bits |= MODIFIER_ALTERNATE;
    if (state & ControlMask) bits |= MODIFIER_COMMAND;
    return bits;
}

// The key of a KeyPress or KeyRelease event; `lookup` is Xlib's XLookupString (or a pointer to it
// for code that loads Xlib itself).
inline VstKeyCode keyCode(XKeyEvent& event, decltype(&XLookupString) lookup = &XLookupString) {
    char text[8] = {};
    KeySym sym = NoSymbol;
    const int n = lookup(&event, text, sizeof text, &sym, nullptr);
    VstKeyCode key{};
    key.virt = virtualKey(sym);
    if (!key.virt && n == 1 && static_cast<unsigned char>(text[0]) >= 0x20 && static_cast<unsigned char>(text[0]) < 0x7f) {
        char c = text[0];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        key.character = c;
    }
    key.modifier = modifiers(event.state);
    return key;
}

}  // namespace x11keys
