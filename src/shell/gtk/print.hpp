#pragma once
// Printing from the page (the manuscript or an entry's sheet, to paper or to a PDF). Two
// things of the web view's own print are of no use here: it prints on the paper of its
// print settings whatever the page's @page rule says, and it ignores window.print() in a
// view driven by WebDriver. So the page script replaces window.print() by a request to the
// shell ("ardelPrint", carrying the root's data-page-format); the shell prints the view on
// that format's paper and margins through the print dialog, and answers once the print has
// run (null, or "impression impossible : CAUSE"), so the page keeps its print sheet until
// then.
//
// The test build, given ARDEL_TEST_PRINT_PATH, prints straight to a PDF file at that path
// instead of showing the dialog, which WebDriver cannot drive.
#include <webkit2/webkit2.h>

namespace ardel::shell::gtk {

// The name of the script message through which the page asks for a print.
inline constexpr const char* kPrintMessage = "ardelPrint";

// Serves the page's print requests; the view owns what this keeps.
void attach_printing(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace ardel::shell::gtk
