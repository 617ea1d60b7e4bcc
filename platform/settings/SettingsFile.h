#pragma once

#include "DunmoreExport.h"

#include <QString>
#include <QVariantMap>

#include <memory>

class QSettings;

namespace dunmore {

// Every QSettings of the system is made here: INI format, UTF-8 values.
// A QSettings without the codec reads UTF-8 as Latin-1 and writes it back
// escaped, so no other place may construct one.
DUNMORE_EXPORT std::unique_ptr<QSettings> openIni(const QString &path);

// Folder that holds the program and "Application.ini". TALLMARK_PROGRAM_DIR
// overrides the executable's own folder (tests, local runs).
DUNMORE_EXPORT QString programDir();

// Folder of the per-user settings (under XDG_CONFIG_HOME), created 0700.
DUNMORE_EXPORT QString userConfigDir();

// Makes a settings file private to its owner (0600), creating it when missing.
DUNMORE_EXPORT bool makePrivate(const QString &path);

// Sets the given keys in the INI file at path and keeps every other key. The
// new file is written beside the old one and then renamed over it, so a
// program killed at any moment leaves either the old or the new file, never a
// torn one. A private file is 0600; otherwise the old file's mode is kept
// (0644 for a new file). False, with the file unchanged, when it cannot be
// written.
DUNMORE_EXPORT bool writeIniValues(const QString &path, const QVariantMap &values, bool privateFile);

} // namespace dunmore
