#include "app/run.hpp"

#include <cstdlib>

namespace ardel::app {

void run(int, char**) { std::exit(101); }

}  // namespace ardel::app
