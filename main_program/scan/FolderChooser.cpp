/*
 * Picks a folder through a replaceable function, falling back to the Qt dialog while none is set.
 */
#include "FolderChooser.h"

#include <QFileDialog>

namespace {
FolderChooserFn &chooserSlot()
{
    // Built on first call and shared by both functions below.
    static FolderChooserFn fn;
    return fn;
}
} // namespace

QString chooseFolder(QWidget *parent, const QString &caption, const QString &start)
{
    if (chooserSlot())
        return chooserSlot()(parent, caption, start);
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

void setFolderChooser(FolderChooserFn chooser)
{
    chooserSlot() = std::move(chooser);
}
