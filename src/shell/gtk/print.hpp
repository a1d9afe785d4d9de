#pragma once
// Printing from the page (window.print(): the manuscript or an entry's sheet, to paper or
// to a PDF). The web view would print on the paper of its print settings, ignoring the
// page's @page rule; so the page script tells the shell the page's format just before each
// print ("ardelPrint" message: the root's data-page-format), and the shell's print handler
// sets that paper and its margins, then runs the print dialog. The page's print() returns
// once the print has finished, so the print sheet stays in place for the whole print.
//
// The test build, given ARDEL_TEST_PRINT_PATH, prints straight to a PDF file at that path
// instead of showing the dialog, which WebDriver cannot drive.
#include <webkit2/webkit2.h>

namespace ardel::shell::gtk {

// The name of the script message through which the page names its format.
inline constexpr const char* kPrintFormatMessage = "ardelPrint";

// Handles the view's print requests; the view owns what this keeps.
void attach_printing(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace ardel::shell::gtk
