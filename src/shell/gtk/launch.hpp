#pragma once
// Handing an address to the system's default handler (a browser, a mail program), the one
// way both the opener facility and the web view's navigation do it.
//
// The test build, given ARDEL_TEST_OPENER_LOG, launches nothing: it appends each address, one
// a line, to the file at that path, so a test can count what would have been opened.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

namespace ardel::shell::gtk {

inline bool launch_default_for_uri(const char* uri, GError** error) {
#ifdef ARDEL_TEST_HOOKS
  if (const char* log = std::getenv("ARDEL_TEST_OPENER_LOG"); log != nullptr && *log != '\0') {
    std::FILE* out = std::fopen(log, "a");
    if (out == nullptr) {
      g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "cannot write %s", log);
      return false;
    }
    std::fprintf(out, "%s\n", uri);
    return std::fclose(out) == 0;
  }
#endif
  return g_app_info_launch_default_for_uri(uri, nullptr, error);
}

}  // namespace ardel::shell::gtk
