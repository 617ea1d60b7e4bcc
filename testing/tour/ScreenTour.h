#pragma once

#include <QString>

// The screen mode of the tour (korvane_tour --screen OUTPUT_DIR), for a real
// display: the main window's key states grabbed from the screen and compared
// with the windows' own renders. Returns the program's exit code (1 when a
// state's screen grab shows what the window does not paint there).
namespace standin {
class StandInServer;
}

int runScreenTour(const QString &outDir, const QString &scratch, standin::StandInServer &server);
