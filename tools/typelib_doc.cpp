// orvex-typelib-doc: prints the type library's reference page (Markdown) on standard output.
// docs/type-library.md is this program's output.
#include <iostream>

#include "automation/typelib.h"
#include "automation/typelib_markdown.h"

int main() {
  std::cout << orvex::RenderTypeLibraryMarkdown(orvex::OrvexTypeLibrary());
  return std::cout.flush() ? 0 : 1;
}
