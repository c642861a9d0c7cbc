/*
 * Passes the arguments after the program name to Run and exits with its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return corvane::cli::Run(args, std::cout, std::cerr);
}
