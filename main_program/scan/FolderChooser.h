#pragma once

#include <QString>

#include <functional>

class QWidget;

// The folder-only chooser of the scan pages. Tests put a scripted chooser in
// its place, since a file dialog cannot be answered offscreen.
using FolderChooserFn = std::function<QString(QWidget *parent, const QString &caption, const QString &start)>;
QString chooseFolder(QWidget *parent, const QString &caption, const QString &start);
void setFolderChooser(FolderChooserFn chooser); // empty: the toolkit's dialog again
