#pragma once

#include "FileDialogs.h"

#include "os/StorageProbe.h"

#include <QDir>
#include <QList>
#include <QMap>
#include <QStringList>

namespace korvanetest {

// Volumes over folders of the test: the probe lists them in the given order
// and answers the free bytes of a path from the volume that holds it.
class FakeStorageProbe : public platform::StorageProbe
{
public:
    struct Volume
    {
        platform::StorageVolume volume;
        quint64 free = 0;
        bool freeKnown = true;
    };

    void add(const QString &path, quint64 free, bool fixed = true, bool usb = false, bool busKnown = true)
    {
        Volume v;
        v.volume.path = path;
        v.volume.fixed = fixed;
        v.volume.usb = usb;
        v.volume.busKnown = busKnown;
        v.free = free;
        m_volumes.append(v);
    }
    void setFreeUnknown(const QString &path)
    {
        for (Volume &v : m_volumes)
            if (v.volume.path == path)
                v.freeKnown = false;
    }

    QList<platform::StorageVolume> volumes() const override
    {
        QList<platform::StorageVolume> list;
        for (const Volume &v : m_volumes)
            list.append(v.volume);
        return list;
    }
    bool bytesAvailable(const QString &path, quint64 &bytes) const override
    {
        asked.append(path);
        const QString clean = QDir::cleanPath(path);
        for (const Volume &v : m_volumes) {
            const QString root = QDir::cleanPath(v.volume.path);
            if (clean == root || clean.startsWith(root + QLatin1Char('/'))) {
                if (!v.freeKnown)
                    return false;
                bytes = v.free;
                return true;
            }
        }
        return false;
    }

    mutable QStringList asked;

private:
    QList<Volume> m_volumes;
};

// File and folder dialogs that answer from a script and record what they
// were asked (an empty script answers as a cancel).
class ScriptedFileDialogs : public FileDialogs
{
public:
    QString existingDirectory(QWidget *parent, const QString &caption, const QString &startDir) override
    {
        Q_UNUSED(parent);
        captions.append(caption);
        startDirs.append(startDir);
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QString saveFileName(QWidget *parent, const QString &caption, const QString &startPath,
                         const QString &filter) override
    {
        Q_UNUSED(parent);
        saveCaptions.append(caption);
        saveStartPaths.append(startPath);
        saveFilters.append(filter);
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }

    QStringList openFileNames(QWidget *parent, const QString &caption, const QString &startDir,
                              const QString &filter) override
    {
        Q_UNUSED(parent);
        captions.append(caption);
        startDirs.append(startDir);
        filters.append(filter);
        return fileAnswers.isEmpty() ? QStringList() : fileAnswers.takeFirst();
    }

    QStringList answers;          // folders, in the order they are asked for
    QList<QStringList> fileAnswers; // chosen files, in the order they are asked for
    QStringList captions;
    QStringList startDirs;
    QStringList filters;
    // Save dialogs: the answers in turn (cancel when none is left) and what
    // each was asked.
    QStringList saveAnswers;
    QStringList saveCaptions;
    QStringList saveStartPaths;
    QStringList saveFilters;
};

} // namespace korvanetest
