/*
 * Matches the format name exactly, case included, so "A4" yields nullopt; every sheet is portrait,
 * in millimetres.
 */
#include "shell/printed_page.hpp"

namespace ardel::shell {

std::optional<PrintedPage> printed_page(std::string_view format) {
  if (format == "a4") return PrintedPage{210, 297, 25, 20};
  if (format == "roman") return PrintedPage{140, 216, 18, 15};
  if (format == "poche") return PrintedPage{110, 180, 14, 12};
  return std::nullopt;
}

}  // namespace ardel::shell
