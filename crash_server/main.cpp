// Fenwell: the crash server that the desktop program starts with its crash
// pipe name (see Fenwell.h).
#include "Fenwell.h"

int main(int argc, char **argv) { return fenwell::runFenwell(argc, argv); }
