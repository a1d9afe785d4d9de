/*
 * Hands the command line to the application; status 0 if that returns.
 */
#include "app/run.hpp"

int main(int argc, char** argv) {
  ardel::app::run(argc, argv);
  return 0;
}
