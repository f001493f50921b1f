/*
 * Turns the user's UTF-8 text into code page 437 bytes: one trailing line break is stripped, then
 * NextCodePoint decodes each character, a line break becomes a zero byte, and UnicodeToCp437 maps
 * everything else; the length limit is checked last.
 */
#include "maker/info_text.h"

#include <cstdio>

#include "container/format.h"
#include "platform/cp437.h"

namespace trelvan {

namespace {

// The next code point of text at *at; false for bytes that are not UTF-8.
bool NextCodePoint(const std::string& text, size_t* at, char32_t* code_point) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(*at);
  // The sequence length comes from the lead byte's high bits; a stray continuation byte (10xxxxxx)
  // or a longer lead gives -1.
  int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
            : (lead & 0xF8) == 0xF0 ? 3 : -1;
  // Refuses a sequence cut short by the end of the text, so the loop never reads past it.
  if (extra < 0 || *at + extra >= text.size()) return false;
  char32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) return false;
    value = (value << 6) | (byte(*at + i) & 0x3F);
  }
  // These are the smallest values each length may carry. C0 81 decodes to 1, below 0x80, so it is
  // refused as an overlong form. Values past U+10FFFF and UTF-16 surrogates are refused too.
  static const char32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return false;
  }
  *at += extra + 1;
  *code_point = value;
  return true;
}

}  // namespace

bool InfoTextFromUtf8(const std::string& utf8, std::vector<uint8_t>* info, std::string* error) {
  info->clear();
  std::string text = utf8;
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) {
    text.resize(text.size() - 2);
  } else if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  for (size_t at = 0; at < text.size();) {
    char32_t code_point = 0;
    if (!NextCodePoint(text, &at, &code_point)) {
      *error = "info text is not UTF-8 (byte " + std::to_string(at) + ")";
      return false;
    }
    // The CR of a CR LF pair is skipped, so the LF gives the pair's single zero byte.
    if (code_point == '\r' && at < text.size() && text[at] == '\n') continue;
    if (code_point == '\n') {
      info->push_back(0);
      continue;
    }
    uint8_t byte = 0;
    if (!UnicodeToCp437(code_point, &byte)) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
      *error = std::string("info text: character ") + name + " has no code page 437 form";
      return false;
    }
    info->push_back(byte);
  }
  // The length is counted after conversion, where each character is one byte.
  if (info->size() > static_cast<size_t>(kMaxInfoLength)) {
    *error = "info text is " + std::to_string(info->size()) + " bytes in code page 437, more than " +
             std::to_string(kMaxInfoLength);
    return false;
  }
  return true;
}

}  // namespace trelvan
