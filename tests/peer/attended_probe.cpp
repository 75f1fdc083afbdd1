// Test program standing in for QVCore's request worker: run from a test copy of the bundle, it
// makes a connected session, calls attended::request with the word of argv[1] and prints the
// answer. With "stop-at FILE" it ends the session (as "STOP" would) once FILE appears.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/src/peer/attended.h"
#include "core/src/peer/state.h"

using namespace qv;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    {
        auto s = peer::state();
        s->generation = 42;
        s->armed = s->connected = true;
    }
    std::thread stopper;
    if (argc >= 4 && std::string(argv[2]) == "stop-at") {
        std::string file = argv[3];
        stopper = std::thread([file] {
            while (!std::filesystem::exists(file))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            peer::reset(*peer::state(), "Sessione terminata", codes::kEnded);
        });
    }
    std::string answer = attended::request(argv[1], 42);
    if (stopper.joinable()) stopper.join();
    std::printf("%s\n", answer.c_str());
    return 0;
}
