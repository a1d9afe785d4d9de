#pragma once
// The facility "sql": the page's "plugin:sql|load", "|execute", "|select" and "|close".
//
// Database work never runs on the caller's thread (the window's main thread): each call is
// queued to a small set of worker threads and answered through its respond callback.
#include <memory>

#include "shell/facility.hpp"
#include "shell/sql/bridge.hpp"

namespace ardel::shell::sql {

// The facility over the given bridge (tests register their own migrations on it).
std::unique_ptr<shell::Facility> make_sql_facility(std::shared_ptr<Bridge> bridge);

// The application's facility: a bridge with the story database's six migrations
// registered for "sqlite:ardel.db".
std::unique_ptr<shell::Facility> make_sql_facility();

}  // namespace ardel::shell::sql
