/*
 * Turns the list values the server returns into plain vectors; each function copies the elements
 * only when the array holds the element type it expects.
 */
#include "editors/variant_lists.h"

#include "automation/safearray.h"

namespace orvex::console {

std::vector<std::string> TextsOf(const Variant* value) {
  std::vector<std::string> texts;
  // A null value, or one holding no array, gives an empty list.
  const SafeArray* array = value != nullptr ? value->array() : nullptr;
  if (array == nullptr) return texts;
  // An array whose elements are not BSTR yields no elements, and the list stays empty.
  if (const auto elements = array->BstrElements()) {
    for (const Bstr& text : *elements) texts.push_back(text.str());
  }
  return texts;
}

std::vector<int32_t> LongsOf(const Variant* value) {
  const SafeArray* array = value != nullptr ? value->array() : nullptr;
  if (array == nullptr) return {};
  const auto elements = array->I4Elements();
  if (!elements) return {};
  return {elements->begin(), elements->end()};
}

}  // namespace orvex::console
