// Test fixture: types its argument through input::platform::desktop and exits at once, with the
// borrowed keycodes still settling. Exit status 0 when the text was injected.
#include "core/src/input/input.h"

using namespace qv;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    return input::platform::desktop(input::Text{argv[1]}) ? 0 : 1;
}
