// The paper the shell sets for the page's print formats: the sizes and margins of the page's
// own @page rules ("21cm 29.7cm" / "25mm 20mm", "14cm 21.6cm" / "18mm 15mm", "11cm 18cm" /
// "14mm 12mm"); any other name leaves the print settings' paper alone.
#include "shell/printed_page.hpp"

#include <gtest/gtest.h>

namespace ardel::shell {
namespace {

TEST(PrintedPage, EachFormatHasThePageRulesPaperAndMargins) {
  struct Case {
    const char* format;
    PrintedPage page;
  };
  for (const Case& c : {Case{"a4", {210, 297, 25, 20}}, Case{"roman", {140, 216, 18, 15}},
                        Case{"poche", {110, 180, 14, 12}}}) {
    SCOPED_TRACE(c.format);
    auto page = printed_page(c.format);
    ASSERT_TRUE(page.has_value());
    EXPECT_DOUBLE_EQ(page->width_mm, c.page.width_mm);
    EXPECT_DOUBLE_EQ(page->height_mm, c.page.height_mm);
    EXPECT_DOUBLE_EQ(page->margin_vertical_mm, c.page.margin_vertical_mm);
    EXPECT_DOUBLE_EQ(page->margin_horizontal_mm, c.page.margin_horizontal_mm);
  }
}

TEST(PrintedPage, AnUnknownOrMissingFormatNamesNoPaper) {
  for (const char* format : {"", "A4", "letter", "poche ", "a4\"; evil"}) {
    SCOPED_TRACE(format);
    EXPECT_FALSE(printed_page(format).has_value());
  }
}

}  // namespace
}  // namespace ardel::shell
