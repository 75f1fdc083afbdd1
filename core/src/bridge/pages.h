// The four static files of the web bridge, embedded into QVCore at build time from core/pages/.
#pragma once

#include <string_view>

namespace qv::pages {

std::string_view pc();          // "/" on the PC port
std::string_view tab_script();  // "/page.js" on the PC port
std::string_view test_page();   // "/prova" on the PC port
std::string_view phone();       // "/" on the phone port

}  // namespace qv::pages
