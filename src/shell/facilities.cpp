/*
 * Answers restart requests through a callback in the AppHandle and decides, from the text alone,
 * whether a URL may be opened under the caller's list of schemes.
 */
#include "shell/facilities.hpp"

#include <algorithm>
#include <cctype>

namespace ardel::shell {
namespace {

class ProcessFacility final : public Facility {
 public:
  std::string_view name() const override { return "process"; }
  void call(std::string_view operation, Json, const AppHandle& app, FacilityRespond respond) override {
    if (operation != "restart") {
      respond(std::unexpected("process: unknown operation " + std::string(operation)));
      return;
    }
    if (!app.request_restart) {
      respond(std::unexpected(std::string("process: restart is not available")));
      return;
    }
    // The answer goes out before the restart is requested, because the restart closes the page
    // that is waiting for it.
    respond(Json(nullptr));
    app.request_restart();
  }
};

}  // namespace

bool url_allowed(std::string_view url, const std::vector<std::string>& schemes) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (unsigned char c : url) {
    if (c < 0x21 || c == 0x7f) return false;
  }
  std::string scheme(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return false;
  // http and https need an authority: "http:foo" is not a web address.
  if ((scheme == "http" || scheme == "https") && !url.substr(colon + 1).starts_with("//")) return false;
  // Something must follow the colon: "mailto:" alone is refused, while "tel:1" passes if "tel" is
  // listed.
  return url.size() > colon + 1;
}

std::shared_ptr<Facility> make_process_facility() { return std::make_shared<ProcessFacility>(); }

}  // namespace ardel::shell
