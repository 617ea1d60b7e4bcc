// The desktop program: everything lives in the pages library.
#include "Startup.h"

int main(int argc, char **argv) { return runKorvane(argc, argv); }
