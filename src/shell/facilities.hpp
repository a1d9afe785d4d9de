#pragma once
// The facilities that start-up registers besides the SQL bridge, in this order: dialog,
// opener, updater, process. The dialog and the opener need the desktop: the platform
// backend defines their factories (gtk/facilities.cpp). The updater is a module of its own
// (updater/).
#include "shell/config.hpp"
#include "shell/facility.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::shell {

// "save": the native save dialog; answers the chosen path or null.
std::shared_ptr<Facility> make_dialog_facility();
// "open_url" (mailto, tel, http, https only) and "reveal_item_in_dir".
std::shared_ptr<Facility> make_opener_facility(std::vector<std::string> schemes);
// "check", "download", "install", "download_and_install"; defined with the updater
// (shell/updater/updater_facility.hpp).
std::shared_ptr<Facility> make_updater_facility(UpdaterConfig settings);
// "restart": through the normal exit path, then the program again with the same arguments.
std::shared_ptr<Facility> make_process_facility();

// True when url is an absolute URL whose scheme is one of schemes (case-insensitive) and
// that carries no control character or white space.
bool url_allowed(std::string_view url, const std::vector<std::string>& schemes);

}  // namespace ardel::shell
