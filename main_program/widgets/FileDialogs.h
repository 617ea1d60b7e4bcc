#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

// The file dialogs of the program, behind one seam so that a test can answer
// them (a native dialog would block a test run without a desktop).
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;

    // A folder chosen by the user; empty on cancel.
    virtual QString existingDirectory(QWidget *parent, const QString &caption, const QString &startDir);
    // Existing files chosen by the user (one or more) whose names match
    // `filter` ("图片 (*.jpg *.png)"); empty on cancel.
    virtual QStringList openFileNames(QWidget *parent, const QString &caption, const QString &startDir,
                                      const QString &filter);
    // A file to save to, chosen by the user; empty on cancel.
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &startPath,
                                 const QString &filter);

    // The dialogs in use: the toolkit's unless a test put its own in place.
    static FileDialogs *instance();
    // Replaces the dialogs; null brings back the toolkit's.
    static void setInstance(std::shared_ptr<FileDialogs> dialogs);
};
