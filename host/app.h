#pragma once

namespace velune {

/// Start the program and run it until its window closes. Returns the exit
/// status: 0 after a normal close, 101 when start-up fails.
int runApp(int argc, char** argv);

}  // namespace velune
