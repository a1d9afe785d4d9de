/*
 * Builds the facility list in a fixed order, sql first and process last; only the opener and the
 * updater take settings, each its own part of the configuration.
 */
#include "app/run_events.hpp"
#include "shell/facilities.hpp"
#include "shell/sql/sql_facility.hpp"

namespace ardel::app {

std::vector<std::shared_ptr<shell::Facility>> make_facilities(const shell::AppConfig& config) {
  std::vector<std::shared_ptr<shell::Facility>> list;
  list.push_back(shell::sql::make_sql_facility());
  list.push_back(shell::make_dialog_facility());
  list.push_back(shell::make_opener_facility(config.opener_schemes));
  list.push_back(shell::make_updater_facility(config.updater));
  list.push_back(shell::make_process_facility());
  return list;
}

}  // namespace ardel::app
