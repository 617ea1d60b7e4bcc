#pragma once

#include <QString>

#include <functional>

class Korvane;
class QWidget;

using LabelTourShot = std::function<void(const QString &, QWidget *)>;

// Pictures 300 to 319: the label section's parts (class tiles and dialog,
// the export and print dialogs, the preview surfaces, the enlarged preview).
void tourLabelParts(Korvane &window, const LabelTourShot &shoot);
