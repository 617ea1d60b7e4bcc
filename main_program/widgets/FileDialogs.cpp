/*
 * Passes each file question on to Qt's static QFileDialog functions and holds the one shared
 * object that answers them. Callers ask through instance(), and setInstance() swaps what they get.
 */
#include "FileDialogs.h"

#include <QFileDialog>

namespace {

// Built on first use, so either instance() or setInstance() may come first.
std::shared_ptr<FileDialogs> &current()
{
    static std::shared_ptr<FileDialogs> dialogs = std::make_shared<FileDialogs>();
    return dialogs;
}

} // namespace

QString FileDialogs::existingDirectory(QWidget *parent, const QString &caption, const QString &startDir)
{
    return QFileDialog::getExistingDirectory(parent, caption, startDir, QFileDialog::ShowDirsOnly);
}

QStringList FileDialogs::openFileNames(QWidget *parent, const QString &caption, const QString &startDir,
                                       const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, startDir, filter);
}

QString FileDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &startPath,
                                  const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, startPath, filter);
}

FileDialogs *FileDialogs::instance() { return current().get(); }

// The assignment gives up this holder's share of the previous object, so don't keep a raw pointer
// from instance() across this call.
void FileDialogs::setInstance(std::shared_ptr<FileDialogs> dialogs)
{
    current() = dialogs ? std::move(dialogs) : std::make_shared<FileDialogs>();
}
