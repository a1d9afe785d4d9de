#pragma once
// A facility of the shell, called by the page as "plugin:" + name + "|" + operation. The
// capability list is checked before a facility sees a call.
#include "shell/app_handle.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace ardel::shell {

using FacilityResult = std::expected<Json, std::string>;
using FacilityRespond = std::function<void(FacilityResult)>;

class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;

  // Handles one operation; the arguments are its own (moved from the message). May answer at
  // once or later from another thread; must answer exactly once. Unknown operations answer
  // an error text.
  virtual void call(std::string_view operation, Json args, const AppHandle& app,
                    FacilityRespond respond) = 0;

  // "plugin:resources|close": forgets the resource rid if this facility holds it (true then).
  virtual bool close_resource(std::uint64_t /*rid*/) { return false; }

  // Called on the main thread when the application exits, in registration order, before
  // the inference servers are stopped. May block until its work is done.
  virtual void on_exit() {}
};

}  // namespace ardel::shell
