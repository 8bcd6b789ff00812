// The release's tools unpacked into a folder whose name the ANSI code page of a Windows system cannot
// spell: the bank generator writes the bank there, the renderer finds the module beside itself and
// reads and writes its files there, the microtone converter too, and their messages name the files
// in UTF-8; the editor viewer loads its module there. Under wine this is the Windows tools' path
// handling; natively the same files must work.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tools/common/Utf8Io.h"

using namespace rt;
namespace fs = std::filesystem;

namespace {

const std::string kModule = std::string("Miraluth") + MODULE_SUFFIX;

std::vector<std::uint8_t> fewNotes() {
    std::vector<TrackEvent> events = {{0, tempo(500000)}};
    for (int note : {57, 64, 69, 75}) {
        events.push_back({0, {0x90, std::uint8_t(note), 100}});
        events.push_back({240, {0x80, std::uint8_t(note), 0}});
    }
    return midiFile(0, 480, {track(events)});
}

TEST(ToolsInANonAsciiFolder, MakeTheBankRenderThroughTheModuleBesideThemAndConvert) {
    for (const std::string& file : {kModule, std::string("miraluthdemo.nrb")})
        if (!fileExists(join(binDir(), file))) GTEST_SKIP() << "the instrument is not built here";
    const std::string scratch = scratchDir();
    const std::string folder = join(scratch, u8"ba\u011flama \u65e5\u672c\u8a9e");
    fs::create_directory(utf8io::pathOf(folder));
    for (const std::string& file : {std::string("bankgen") + kExeSuffix, std::string("miraluth-render") + kExeSuffix,
                                    std::string("miraluth-microtones") + kExeSuffix, kModule})
        fs::copy_file(utf8io::pathOf(join(binDir(), file)), utf8io::pathOf(join(folder, file)));

    // The bank beside the module: the same bytes as the build's.
    const std::string bank = join(folder, "miraluthdemo.nrb");
    const RunResult made = runFile(join(folder, std::string("bankgen") + kExeSuffix), {"--out", bank});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find(bank), std::string::npos) << made.out;
    ASSERT_TRUE(fileExists(bank));
    EXPECT_EQ(fs::file_size(utf8io::pathOf(bank)), fs::file_size(utf8io::pathOf(join(binDir(), "miraluthdemo.nrb"))));
    EXPECT_TRUE(readText(bank) == readText(join(binDir(), "miraluthdemo.nrb")));

    // The renderer there with the module beside it, against the build folder's from a plain folder.
    const std::string song = join(folder, u8"ezgi \u015f.mid"), output = join(folder, u8"\u00e7\u0131kt\u0131.wav");
    writeFile(song, fewNotes());
    const RunResult rendered = runFile(join(folder, std::string("miraluth-render") + kExeSuffix),
                                       {"-f", "float", "-o", output, song});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    EXPECT_NE(rendered.out.find(output + ": "), std::string::npos) << rendered.out;
    const std::string plainSong = join(scratch, "song.mid"), plainOutput = join(scratch, "song.wav");
    writeFile(plainSong, fewNotes());
    const RunResult reference = run("miraluth-render", {"-q", "-f", "float", "-m", join(binDir(), kModule), "-o",
                                                        plainOutput, plainSong});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    Wav there, here;
    ASSERT_TRUE(readWav(output, there));
    ASSERT_TRUE(readWav(plainOutput, here));
    ASSERT_GT(here.frames(), 44100u / 2);
    float peak = 0.0f;
    for (float s : here.samples) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.05f);  // the bank was found: the notes sound
    EXPECT_TRUE(there.samples == here.samples);

    // The converter reads and writes there.
    const std::string converted = join(folder, u8"mikro \u011f.mid");
    const RunResult microtones =
        runFile(join(folder, std::string("miraluth-microtones") + kExeSuffix), {song, converted});
    EXPECT_EQ(microtones.exitCode, 0) << microtones.err;
    EXPECT_TRUE(fileExists(converted));

    // A missing file there is named as it was given.
    const std::string missing = join(folder, u8"yok \u011f.mid");
    const RunResult failed = runFile(join(folder, std::string("miraluth-render") + kExeSuffix), {"-q", missing});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find(missing), std::string::npos) << failed.err;

    fs::remove_all(utf8io::pathOf(scratch));
}

// The viewer there loads the module beside it, and one named on its command line: the recorder has
// no editor, so it ends by saying so, without a window (a module it could not load is said otherwise).
TEST(ToolsInANonAsciiFolder, ViewerLoadsTheModuleBesideItAndOneItIsGiven) {
    const std::string scratch = scratchDir();
    const std::string folder = join(scratch, u8"g\u00f6r\u00fcc\u00fc ba\u011flama \u65e5\u672c");
    fs::create_directory(utf8io::pathOf(folder));
    const std::string viewer = join(folder, std::string("miraluth-viewer") + kExeSuffix);
    fs::copy_file(utf8io::pathOf(join(binDir(), std::string("miraluth-viewer") + kExeSuffix)), utf8io::pathOf(viewer));
    const std::string recorder = join(binDir(), std::string("render-recorder") + MODULE_SUFFIX);
    const std::string beside = join(folder, kModule), given = join(folder, std::string(u8"kay\u0131t \u015f") + MODULE_SUFFIX);
    fs::copy_file(utf8io::pathOf(recorder), utf8io::pathOf(beside));
    fs::copy_file(utf8io::pathOf(recorder), utf8io::pathOf(given));

    for (const auto& [args, module] : {std::pair{std::vector<std::string>{}, beside},
                                       std::pair{std::vector<std::string>{"--seconds", "1", given}, given}}) {
        SCOPED_TRACE(module);
        const RunResult r = runFile(viewer, args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(module + " makes no instance with an editor"), std::string::npos) << r.err;
    }

    fs::remove_all(utf8io::pathOf(scratch));
}

}  // namespace
