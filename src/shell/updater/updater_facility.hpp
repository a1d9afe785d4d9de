#pragma once
// The shell's updater, as the page calls it ("plugin:updater|OPERATION"):
//
//   check                      → {rid, version, currentVersion, date, body} when the server
//                                offers a newer version than the running one, else null
//   download {rid}             → null once the package is fetched and its signature checked
//                                (refused before any fetch when the signature's trusted
//                                comment does not name the offered version); the package
//                                goes, as it arrives, to a file in the executable's folder,
//                                kept under rid only once it checks out
//   install {rid}              → null once exactly that file replaces the executable (the
//                                path recorded at start-up); then the restart is asked
//   download_and_install {rid} → both
//
// "plugin:resources|close" {rid} forgets an update and its package. Errors are French texts.
// The network and the disk are worked on the runner's threads, never the window's; a call the
// runner refuses is answered with a text at once.
#include "shell/facility.hpp"
#include "shell/updater/transfer.hpp"
#include "util/task_runner.hpp"

#include <memory>
#include <string>

namespace ardel::shell::updater {

// The runner defaults to workers of the facility's own, without a bound: a check never waits
// behind a download. A download still running when the application ends goes with it.
std::shared_ptr<Facility> make_facility(Source source, std::string current_version,
                                        std::shared_ptr<TaskRunner> runner = std::make_shared<WorkerPool>());

// The texts a failure starts with, before " : " and the cause.
inline constexpr const char* kCheckFailed = "vérification des mises à jour impossible";
inline constexpr const char* kDownloadFailed = "téléchargement de la mise à jour impossible";
inline constexpr const char* kSignatureRefused = "mise à jour refusée";
inline constexpr const char* kInstallFailed = "installation de la mise à jour impossible";

}  // namespace ardel::shell::updater
