// Windows keys as the VST 2 editor protocol carries them: a character (lower-case ASCII), a virtual
// key code and the modifier bits from the key state. Shared by the window back end and the viewer,
// which forwards the keys of its own window the way a host does.
#pragma once

#include <windows.h>

#include "vst2/aeffect.h"

namespace win32keys {

inline unsigned char virtualKey(WPARAM vk) {
    if (vk >= VK_F1 && vk <= VK_F12) return static_cast<unsigned char>(VKEY_F1 + (vk - VK_F1));
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<unsigned char>(VKEY_NUMPAD0 + (vk - VK_NUMPAD0));
    switch (vk) {
        case VK_BACK: return VKEY_BACK;
        case VK_TAB: return VKEY_TAB;
        case VK_CLEAR: return VKEY_CLEAR;
        case VK_RETURN: return VKEY_RETURN;
        case VK_PAUSE: return VKEY_PAUSE;
        case VK_ESCAPE: return VKEY_ESCAPE;
        case VK_SPACE: return VKEY_SPACE;
        case VK_END: return VKEY_END;
        case VK_HOME: return VKEY_HOME;
        case VK_LEFT: return VKEY_LEFT;
        case VK_UP: return VKEY_UP;
        case VK_RIGHT: return VKEY_RIGHT;
        case VK_DOWN: return VKEY_DOWN;
        case VK_PRIOR: return VKEY_PAGEUP;
        case VK_NEXT: return VKEY_PAGEDOWN;
        case VK_INSERT: return VKEY_INSERT;
        case VK_DELETE: return VKEY_DELETE;
        case VK_SHIFT: return VKEY_SHIFT;
        case VK_CONTROL: return VKEY_CONTROL;
        case VK_MENU: return VKEY_ALT;
        default: return 0;
    }
}

inline VstKeyCode keyCode(WPARAM vk) {
    VstKeyCode key{};
    key.virt = virtualKey(vk);
    if (!key.virt) {
        const UINT c = MapVirtualKeyA(UINT(vk), 2 /* MAPVK_VK_TO_CHAR */) & 0x7fffu;
        if (c >= 0x20 && c < 0x7f) key.character = (c >= 'A' && c <= 'Z') ? VstInt32(c - 'A' + 'a') : VstInt32(c);
    }
    if (GetKeyState(VK_SHIFT) < 0) key.modifier |= MODIFIER_SHIFT;
    if (GetKeyState(VK_MENU) < 0) key.modifier |= MODIFIER_ALTERNATE;
    if (GetKeyState(VK_CONTROL) < 0) key.modifier |= MODIFIER_COMMAND;
    return key;
}

}  // namespace win32keys
