// Texts a person reads, in the language of the person's locale. The Italian text is the message
// id: it is the text under it_* and under the C and POSIX locales; other languages come from the
// program's own catalogue (one text domain per program), which every program finds in the
// Resources/locale folder of its bundle, beside the folder of its executable. Without a catalogue,
// or before init, every text is the Italian one. Any thread may translate once init has run.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Marks a text where it is defined (a constant) so that xgettext puts it in the catalogue; the
// text is translated where it is used, with tr().
#ifndef N_
#define N_(text) text
#endif

namespace qv::i18n {

// Makes `domain` the program's text domain, bound to its bundle's catalogues, with the messages'
// language taken from the environment (LC_ALL, LC_MESSAGES, LANG, then LANGUAGE). Only the
// messages' category changes: numbers and wire texts keep the C locale.
void init(const char* domain);

// The catalogue folder for an executable in `exe_dir`.
std::string locale_dir(std::string_view exe_dir);

// The text in the person's language. A string_view must be a whole literal (its text ends in the
// NUL of the literal), as the texts' constants are.
const char* tr(const char* msgid);
std::string_view tr(std::string_view msgid);
// A text that names a count: `one` for 1, `many` otherwise (the rule of the language shown).
const char* trn(const char* one, const char* many, unsigned long count);
// The same with the count written where the text says "{n}" ("{n} immagini").
std::string counted(const char* one, const char* many, unsigned long count);

// `text` with "{1}", "{2}", … replaced by the values in that order: a translated text places the
// names and figures it tells where its language wants them.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace qv::i18n

namespace qv {
using i18n::counted;
using i18n::fill;
using i18n::tr;
using i18n::trn;
}  // namespace qv
