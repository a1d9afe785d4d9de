#pragma once
// The paper of the page's print formats. The web view prints on the paper of its print
// settings and ignores the page's own @page rule, so the shell sets the paper itself from
// the format the page names (its root's data-page-format): the same sizes and margins as
// the page's rule.
#include <optional>
#include <string_view>

namespace ardel::shell {

// Millimetres: the sheet, then the margins above and below, and left and right.
struct PrintedPage {
  double width_mm;
  double height_mm;
  double margin_vertical_mm;
  double margin_horizontal_mm;
};

// The paper of "a4", "roman" or "poche"; nothing for any other name (the print settings'
// own paper is kept).
std::optional<PrintedPage> printed_page(std::string_view format);

}  // namespace ardel::shell
