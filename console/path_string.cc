/*
 * Builds paths that end the run rather than pass 255 characters, and cuts message text at that
 * limit.
 */
#include "console/path_string.h"

#include "console/messages.h"

namespace trelvan {

bool JoinedPathFits(const std::string& a, const std::string& b) {
  return a.size() + 1 + b.size() <= kMaxTextLength;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (!JoinedPathFits(a, b)) FatalMessage(kPathTooLong);
  return a + "\\" + b;
}

std::string ConcatPath(const std::string& a, const std::string& b) {
  if (a.size() + b.size() > kMaxTextLength) FatalMessage(kPathTooLong);
  return a + b;
}

void AppendCut(std::string* message, const std::string& text) {
  if (message->size() >= kMaxTextLength) return;
  // Appends only the remaining room: 250 characters plus "123456789" keeps "12345".
  message->append(text, 0, kMaxTextLength - message->size());
}

}  // namespace trelvan
