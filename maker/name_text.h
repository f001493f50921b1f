// How the maker handles the names it tells and compares: quoted in its
// lines, and in upper case where names are matched as the applier matches
// them, without regard to case.
#ifndef TRELVAN_MAKER_NAME_TEXT_H_
#define TRELVAN_MAKER_NAME_TEXT_H_

#include <string>

namespace trelvan {

// text between double quotes.
inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// text with its ASCII letters in upper case.
inline std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace trelvan

#endif  // TRELVAN_MAKER_NAME_TEXT_H_
