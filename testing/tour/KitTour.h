#pragma once

#include "StandInServer.h"

#include <QString>

#include <functional>

class Korvane;
class QWidget;

using TourShot = std::function<void(const QString &, QWidget *)>;

// Pictures 47 to 60: the clock warning over the main window, the widget kit
// and the scan summary and start/stop control.
void tourKitPictures(Korvane &window, standin::StandInServer &server, const TourShot &shoot);
