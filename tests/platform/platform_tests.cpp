// Module services: the module's directory from its file name, and the user message.
#include <gtest/gtest.h>

#include <string>

#include "platform/Platform.h"
#include "platform/PlatformCommon.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

using platform_detail::directoryFromFileName;
using platform_detail::kPathCapacity;

namespace {

std::string directoryOf(const std::string& fileName, char separator) {
    char directory[kPathCapacity];
    directory[0] = 'x';
    directoryFromFileName(fileName.c_str(), directory, separator);
    return directory;
}

std::string gText, gTitle;
int gMessages = 0;
void recordMessage(const char* text, const char* title) {
    gText = text;
    gTitle = title;
    ++gMessages;
}

}  // namespace

TEST(ModuleDirectory, IsTheFileNameUpToItsLastSeparator) {
    const struct {
        std::string fileName;
        char separator;
        std::string directory;
    } cases[] = {
        {"C:\\Plugins\\Miraluth.dll", '\\', "C:\\Plugins"},
        {"C:\\Plugins\\Renamed.dll", '\\', "C:\\Plugins"},
        {"/usr/lib/vst/Miraluth.so", '/', "/usr/lib/vst"},
        {"Miraluth.dll", '\\', "Miraluth.dll"},  // no separator: taken whole
        {"", '/', ""},
        {"/d/" + std::string(kPathCapacity - 4, 'a'), '/', "/d"},  // 1023 characters still fit
        {"/d/" + std::string(kPathCapacity - 3, 'a'), '/', ""},    // 1024: no directory at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(directoryOf(c.fileName, c.separator), c.directory) << "length " << c.fileName.size();

    char directory[kPathCapacity] = "x";
    directoryFromFileName(nullptr, directory, '/');
    EXPECT_STREQ(directory, "");
}

TEST(ModuleDirectory, IsTheDirectoryOfTheRunningProgram) {
    // Linked into a program, the module services describe the program's own file.
    char name[4096];
#if defined(_WIN32)
    const DWORD n = GetModuleFileNameA(nullptr, name, sizeof name);
    ASSERT_GT(n, 0u);
    name[n] = 0;
#else
    const ssize_t n = readlink("/proc/self/exe", name, sizeof name - 1);
    ASSERT_GT(n, 0);
    name[n] = 0;
#endif
    std::string expected = name;
    expected = expected.substr(0, expected.find_last_of(kPathSeparator));
    EXPECT_EQ(moduleDirectory(), expected);
    EXPECT_NE(moduleHandle(), nullptr);
}

TEST(UserMessage, GoesToTheInstalledHandler) {
    setUserMessageHandler(recordMessage);
    showUserMessage("the text", "the title");
    setUserMessageHandler(nullptr);
    EXPECT_EQ(gMessages, 1);
    EXPECT_EQ(gText, "the text");
    EXPECT_EQ(gTitle, "the title");
#if !defined(_WIN32)
    // Without a handler, one line on standard error (on Windows it would be a modal box).
    testing::internal::CaptureStderr();
    showUserMessage("the text", "the title");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "the title: the text\n");
    EXPECT_EQ(gMessages, 1);
#endif
}
