#pragma once

// The client's version comparison, compiled into every program that needs it
// (Corriden, and the updater, which links none of our shared libraries).

#include <QString>

namespace tallmark {

// True when the installed version a is the same as the offered version b or
// later, so that no update is due. Versions are compared part by part as
// decimal numbers (a part that is not a number counts as 0; parts beyond the
// third are ignored). Short texts keep their long-standing rules: an installed
// text under 5 characters or with fewer than 3 parts, or an offered text with
// fewer than 3 parts, always calls for an update; an empty offer never does.
bool isVersionSameOrLater(const QString &a, const QString &b);

} // namespace tallmark
