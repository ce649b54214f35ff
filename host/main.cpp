/*
 * Passes the process arguments to runApp and returns its result as the exit status.
 */
#include "app.h"

int main(int argc, char** argv) { return velune::runApp(argc, argv); }
