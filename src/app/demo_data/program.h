// The command line of lumeris-demo: without arguments it rebuilds the demonstration data
// set in the program's data folder and prints the step lines and the statistics as JSON;
// anything else gets the usage line. Returns the process exit code.
#pragma once

#include <QStringList>

namespace demo_data {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // database or file failure
inline constexpr int EXIT_USAGE = 2;   // unknown arguments
inline constexpr int EXIT_REFUSED = 3; // real data present, or no backup: nothing changed

int run_program(const QStringList& arguments);

} // namespace demo_data
