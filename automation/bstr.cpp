/*
 * Out-of-line Bstr members; a null string reads as a shared empty string and has UTF-16 length 0.
 */
#include "bstr.h"

#include "platform/utf.h"

namespace orvex {

Bstr::Bstr(const char* text) {
  if (text != nullptr) text_ = std::string(text);
}

const std::string& Bstr::str() const {
  static const std::string kEmpty;
  return text_ ? *text_ : kEmpty;
}

size_t Bstr::Utf16Length() const { return text_ ? Utf8ToUtf16(*text_).size() : 0; }

}  // namespace orvex
