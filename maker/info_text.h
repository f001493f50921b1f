// The info text a container shows before it is applied: UTF-8 text from the
// user turned into DOS screen text (code page 437, a zero byte for each line
// break).
#ifndef TRELVAN_MAKER_INFO_TEXT_H_
#define TRELVAN_MAKER_INFO_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace trelvan {

// Converts UTF-8 text; CR LF and LF become a zero byte, one line break at
// the very end is dropped (the applier ends the text with one). False, with
// *error set, for text that is not UTF-8, a character code page 437 lacks,
// or a result longer than the applier holds.
bool InfoTextFromUtf8(const std::string& utf8, std::vector<uint8_t>* info, std::string* error);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_INFO_TEXT_H_
