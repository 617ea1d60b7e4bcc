#pragma once

#include <QString>

#include <functional>

class Korvane;
class QWidget;

using LabelTourShot = std::function<void(const QString &, QWidget *)>;

// Pictures 300 to 319: the label section's parts (class tiles and dialog,
// the export and print dialogs, the preview surfaces, the enlarged preview,
// long names on tiles, chips and labels).
void tourLabelParts(Korvane &window, const LabelTourShot &shoot);

// Pictures 320 to 339: the label wizard in the main window (the server must
// serve the label test data): the three steps with a label printer and an A4
// printer, the tip bar, both preview panels and the finished state.
void tourLabelWizard(Korvane &window, const LabelTourShot &shoot);
