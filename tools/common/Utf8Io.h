// What the command-line tools share about names: inside a tool every argument, path and message is a
// UTF-8 string. On Windows the arguments come from the wide command line and every file name crosses
// to the system through the wide (UTF-16) functions, so that folders named outside the ANSI code page
// work; on Linux the bytes pass through as they are. Header-only, so that a tool needs no library for
// it (the bank generator is also built on its own). Any thread, except where a function says.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>

#include <cstdlib>

// The C runtime's own splitting of the wide command line: the arguments a wide main would get, split
// by the same rules as the narrow ones (msvcrt.dll exports it; a wide main is started through it).
struct Utf8IoStartupInfo {
    int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                              Utf8IoStartupInfo* startup);
#endif

namespace utf8io {

#if defined(_WIN32)
// UTF-16 to UTF-8; characters that are not valid UTF-16 become U+FFFD.
inline std::string narrow(const wchar_t* text, int length = -1) {
    if (!text || length == 0) return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], bytes, nullptr, nullptr);
    if (length < 0 && !out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

// UTF-8 to UTF-16; bytes that are not valid UTF-8 become U+FFFD.
inline std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = static_cast<int>(text.size());
    const int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (chars <= 0) return std::wstring();
    std::wstring out(static_cast<std::size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &out[0], chars);
    return out;
}
#endif

// The program's arguments in UTF-8, the program's name first. On Windows from the wide command line
// (the narrow `argv` holds the ANSI code page's guess at each character); elsewhere `argv` itself.
inline std::vector<std::string> arguments(int argc, char** argv) {
#if defined(_WIN32)
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    Utf8IoStartupInfo startup{0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &startup) == 0 && wide) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
        return out;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}

// The path a UTF-8 name stands for, and the UTF-8 name of a path.
inline std::filesystem::path pathOf(const std::string& name) { return std::filesystem::u8path(name); }
inline std::string nameOf(const std::filesystem::path& path) { return path.u8string(); }

// std::fopen for a UTF-8 name.
inline std::FILE* openFile(const std::string& name, const char* mode) {
#if defined(_WIN32)
    return _wfopen(widen(name).c_str(), widen(mode).c_str());
#else
    return std::fopen(name.c_str(), mode);
#endif
}

// The full name of the running program's own file, or "" when the system does not tell.
inline std::string programFile() {
#if defined(_WIN32)
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::string();
        if (n < buffer.size()) return narrow(buffer.data(), static_cast<int>(n));
        if (buffer.size() >= 32768) return std::string();  // longer than any path the system has
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
#endif
}

// Makes what the program prints to a console on Windows show as the UTF-8 it is (the console's code
// page goes back to what it was when the program ends); output to files and pipes is UTF-8 already.
// Call once, from main, before printing.
inline void printAsUtf8() {
#if defined(_WIN32)
    static UINT previous = 0;
    DWORD mode = 0;
    const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
                         GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
    if (previous != 0 || !console) return;
    previous = GetConsoleOutputCP();
    if (previous == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) {
        previous = CP_UTF8;
        return;
    }
    std::atexit([] { SetConsoleOutputCP(previous); });
#endif
}

}  // namespace utf8io
