// Ravelin, the updater of the desktop program.
#include "RavelinMain.h"

int main(int argc, char **argv)
{
    return runRavelin(argc, argv);
}
