#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Pictures 220 to 229: a template page with a region of every type, a
// selected one, the hover buttons, a rubber band, a resize, zooms, the
// student-number labels and the attribute frame's shadow. Returns the texts
// drawn on the page that have a character without a glyph in their font.
QStringList tourTemplateItems(const std::function<void(const QString &, QWidget *)> &shoot);
