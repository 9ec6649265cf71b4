// The reference page of the type library, rendered from the table itself.
//
// docs/type-library.md is this function's output (the orvex-typelib-doc program prints it); a
// unit test compares the two so the page cannot drift from the table.
#pragma once

#include <string>

#include "automation/typelib.h"

namespace orvex {

// Markdown: the library ID; a table of the classes (name, ProgIDs, description, CLSID,
// interface, source interface, whether the service serves it); then per interface its IID,
// kind and a table of its members in slot order with kind (for a put that fires PropertyChanged,
// with its bit), DISPID and parameters written as "[out] BSTR bszName" (an array parameter with
// its element type: "[in] VARIANT saNames (array of BSTR)"). Deterministic: the same library
// gives the same bytes.
std::string RenderTypeLibraryMarkdown(const TypeLibrary& library);

}  // namespace orvex
