#pragma once

class QCoreApplication;
class QTranslator;

// The updater's program: "Ravelin" checks for a new version, "Ravelin
// <package address> <version>" installs that version, and "Ravelin --recover"
// only settles an installation a killed updater left behind (exit code 0:
// nothing was left, 1: it was rolled back or completed, 2: an updater is
// installing now, 3: it could not be settled). Settled, it prints what is
// installed now: "rolled back: version <v> kept" or "finished: version <v>
// installed".
int runRavelin(int argc, char **argv);

// Makes the updater's resources (style sheet, translation) available; the
// program does it at start, tests and the screenshot tour before they use
// the window.
void ravelinInitResources();

// The updater's Chinese translation, the language of the program it updates.
bool loadRavelinTranslation(QTranslator &translator);
