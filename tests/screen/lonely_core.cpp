// Plays QVCore's part in a folder without QVScreen: launches a host desktop session, waits for it
// to end (at most 10 seconds) and prints its final status text.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/src/screen/screen.h"

using namespace qv;

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    auto screen = screen::Screen::create(1, screen::Side::host, screen::Access::view);
    screen->launch();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!screen->finished() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("%s\n", screen->status().c_str());
    return screen->finished() ? 0 : 1;
}
