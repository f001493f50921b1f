// Path strings: texts of at most 255 single-byte characters.
//
// Message texts are simply cut at 255 characters. A path is never cut: a
// path that would grow past 255 characters ends the run with the "path too
// long" message instead, since a cut path could name another file.
#ifndef TRELVAN_CONSOLE_PATH_STRING_H_
#define TRELVAN_CONSOLE_PATH_STRING_H_

#include <string>

namespace trelvan {

inline constexpr size_t kMaxTextLength = 255;

// a + "\" + b. Ends the run with the "path too long" message when the result
// would pass 255 characters.
std::string JoinPath(const std::string& a, const std::string& b);

// a + b, with the same rule.
std::string ConcatPath(const std::string& a, const std::string& b);

// True when a + "\" + b fits in 255 characters.
bool JoinedPathFits(const std::string& a, const std::string& b);

// Appends text to a message, dropping what does not fit in 255 characters.
void AppendCut(std::string* message, const std::string& text);

}  // namespace trelvan

#endif  // TRELVAN_CONSOLE_PATH_STRING_H_
