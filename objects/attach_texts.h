// The texts with which the attach methods of a kind report their failures (attach.h says when
// each is used).
#pragma once

#include <string_view>

namespace orvex {

// A single attach or detach.
struct AttachTexts {
  std::string_view no_interface;
  std::string_view unpublished;
  std::string_view no_id;
};

// A multiple attach, per name.
struct MultipleAttachTexts {
  std::string_view not_found;     // holds "%s"
  std::string_view no_interface;  // holds "%s"
  std::string_view no_id;
};

}  // namespace orvex
