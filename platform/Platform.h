// Module services: where the module's own file lies, its handle, and the one message to the user.
#pragma once

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The directory of the module's own file, without a trailing separator. Set when the module is
// attached, before any instance exists; read-only afterwards.
const char* moduleDirectory();

// The module's own handle (an HINSTANCE on Windows, the dladdr base on Linux).
void* moduleHandle();

// Shows a modal message to the user (a message box on Windows, one line on standard error on Linux).
void showUserMessage(const char* text, const char* title);

// Replaces showUserMessage's output, for tests; null restores the platform's own.
typedef void (*UserMessageHandler)(const char* text, const char* title);
void setUserMessageHandler(UserMessageHandler handler);
