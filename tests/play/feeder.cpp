// play_test_feeder SERVER PLAYER SECONDS SEED: a JACK client of its own process that plays dense,
// seeded random MIDI into PLAYER:midi_in for SECONDS and exits 0 when it is through. It writes
// "started" on standard output when the playing begins. (In a process apart from the player, so that
// the race detector does not take the JACK buffers the two share for races.)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/play/JackTestSupport.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: play_test_feeder SERVER PLAYER SECONDS SEED\n");
        return 2;
    }
    const std::string server = argv[1], player = argv[2];
    const int seconds = std::atoi(argv[3]);
    std::mt19937 rng(unsigned(std::atoi(argv[4])));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto ev = [](std::int64_t frame, int status, int data1, int data2) {
        return playtest::ScheduledEvent{frame, {std::uint8_t(status), std::uint8_t(data1), std::uint8_t(data2)}, 3};
    };

    // Notes over the whole range on every channel, chords, the pedal, the keyswitches and clears.
    const std::int64_t frames = std::int64_t(seconds) * 44100;
    std::vector<playtest::ScheduledEvent> events;
    for (std::int64_t frame = 0; frame < frames; frame += pick(0, 4) == 0 ? 0 : pick(20, 900)) {
        const int kind = pick(0, 99);
        if (kind < 55)
            events.push_back(ev(frame, 0x90 | pick(0, 15), pick(36, 88), pick(1, 127)));
        else if (kind < 88)
            events.push_back(ev(frame, 0x80 | pick(0, 15), pick(36, 88), 0));
        else if (kind < 97)
            events.push_back(ev(frame, 0xB0, 64, pick(0, 1) ? 127 : 0));
        else
            events.push_back(ev(frame, 0xB0, pick(0, 1) ? 123 : 126, 0));
    }

    playtest::TestClient client;
    if (!client.open(server, "feeder") || !client.waitForPort(player + ":midi_in", 30) || !client.connectTo(player)) {
        std::fprintf(stderr, "play_test_feeder: cannot reach %s on the server %s\n", player.c_str(), server.c_str());
        return 1;
    }
    client.prepare(std::move(events), frames);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.start();
    std::printf("started\n");
    std::fflush(stdout);
    if (!client.waitUntilRecorded(seconds * 4.0)) {
        std::fprintf(stderr, "play_test_feeder: the server ran too slowly\n");
        return 1;
    }
    return 0;
}
