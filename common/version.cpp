/*
 * Supplies the build's version text and answers "--version" when it is the first argument.
 */
#include "common/version.h"

#include <cstring>
#include <string>

#include "common/net.h"

namespace qv {

std::string_view version() {
    return QV_VERSION;
}

bool print_version_if_asked(int argc, char** argv, std::string_view program) {
    if (argc < 2 || std::strcmp(argv[1], "--version") != 0) return false;
    // Built whole, newline included, so one write_all call carries it.
    std::string line(program);
    line += ' ';
    line += version();
    line += '\n';
    (void)net::write_all(1, line);
    return true;
}

}  // namespace qv
