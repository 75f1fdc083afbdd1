/*
 * Looks texts up through gettext and puts values into them. init chooses the language and binds
 * the domain to the bundle's catalogues, and the look-ups then depend on that process-wide state.
 * counted builds on trn, while fill works on its arguments alone.
 */
#include "common/i18n.h"

#include <libintl.h>

#include <clocale>

#include "common/child.h"

namespace qv::i18n {

std::string locale_dir(std::string_view exe_dir) {
    return std::string(exe_dir) + "/../Resources/locale";
}

void init(const char* domain) {
    std::setlocale(LC_MESSAGES, "");
    if (auto dir = executable_dir()) ::bindtextdomain(domain, locale_dir(*dir).c_str());
    ::bind_textdomain_codeset(domain, "UTF-8");
    ::textdomain(domain);
}

const char* tr(const char* msgid) {
    return ::gettext(msgid);
}

std::string_view tr(std::string_view msgid) {
    const char* text = ::gettext(msgid.data());
    // gettext returns its own argument when it has no translation, so equal pointers mean msgid
    // can go back with its known length.
    return text == msgid.data() ? msgid : std::string_view(text);
}

const char* trn(const char* one, const char* many, unsigned long count) {
    return ::ngettext(one, many, count);
}

std::string counted(const char* one, const char* many, unsigned long count) {
    std::string text = trn(one, many, count);
    constexpr std::string_view kPlace = "{n}";
    if (size_t at = text.find(kPlace); at != std::string::npos)
        text.replace(at, kPlace.size(), std::to_string(count));
    return text;
}

std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t open = text.find('{');
        out.append(text.substr(0, open));
        if (open == std::string_view::npos) break;
        text.remove_prefix(open);
        const size_t close = text.find('}');
        size_t index = 0;
        // One or two digits: a place names one of the few values a text has.
        bool number = close != std::string_view::npos && close > 1 && close <= 3;
        // For "{12}" close is 3 and index goes from 1 to 12; "{}" has close at 1 and is no place.
        for (size_t i = 1; number && i < close; ++i) {
            number = text[i] >= '0' && text[i] <= '9';
            index = index * 10 + static_cast<size_t>(text[i] - '0');
        }
        if (number && index >= 1 && index <= values.size()) {
            out.append(values.begin()[index - 1]);
            text.remove_prefix(close + 1);
        } else {
            // Only the brace is copied, so in "{x{1}" the scan still reaches "{1}". Inserted
            // values are never scanned themselves.
            out.push_back('{');
            text.remove_prefix(1);
        }
    }
    return out;
}

}  // namespace qv::i18n
