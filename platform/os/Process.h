#pragma once

// Starting other programs: always with an argument list, never a hand-built
// command line.

#include "PlatformOsExport.h"

#include <QString>
#include <QStringList>

namespace platform {

// Starts a program detached from this process. False when it did not start.
PLATFORM_OS_EXPORT bool startDetached(const QString &program, const QStringList &arguments,
                                      const QString &workingDirectory = QString());

// Starts a program that must be able to write the program folder (the
// updater): a plain detached start when that folder is writable for us,
// else through pkexec when it is installed; otherwise nothing starts and the
// failure is logged. False when it did not start.
PLATFORM_OS_EXPORT bool startElevated(const QString &program, const QStringList &arguments,
                                      const QString &workingDirectory);

} // namespace platform
