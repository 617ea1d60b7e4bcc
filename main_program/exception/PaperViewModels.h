#pragma once

#include "PaperEditorModels.h"

#include <QSortFilterProxyModel>
#include <QStandardItemModel>

// The papers of a scan batch that are not committed yet (status bit
// 0x100000 in column 9).
class LocalPaperModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit LocalPaperModel(QObject *parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
};

// The surfaces of one paper of a scan batch (column 1 equal to the paper id):
// the editor's surface filter under the viewer's name.
class LocalSurfaceModel : public PaperSurfaceModel
{
    Q_OBJECT
public:
    using PaperSurfaceModel::PaperSurfaceModel;
};

// The uploaded students of an exam subject (student model column 22 equal to
// 1), in the paper-list layout of the viewer: 0 platform id as an int,
// 3 platform id, 4 examinee id, 5 name, 6 school, 7 class, 8 exam room.
class RemotePaperModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit RemotePaperModel(QObject *parent = nullptr);
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;
};

// One student's uploaded surfaces, asked of the server's student endpoint in
// the surface-list layout of the image view: 0 id, 7 surface number, 8 image
// address, 14 upload time. The request runs off the GUI thread; an answer for
// a student or exam subject that is no longer the one shown is dropped.
class RemoteSurfaceModel : public QStandardItemModel
{
    Q_OBJECT
public:
    explicit RemoteSurfaceModel(QObject *parent = nullptr);

    void setNorvelId(const QString &norvelId);
    void setExamSubjectId(const QString &examSubjectId);
    QString norvelId() const { return m_norvelId; }
    QString examSubjectId() const { return m_examSubjectId; }
    void scheduleReload();
    void loadRemotePapers();

    // True from the reload until the server's answer has been taken in.
    bool isLoading() const { return m_loading; }
    // The last answer was a failure (no reply, refused, not the expected form).
    bool lastLoadFailed() const { return m_lastLoadFailed; }

    // The surface id of surface number surfaceNum of the student with this
    // platform id: 100 × platform id + surfaceNum, when that fits an int.
    // False when it does not (the caller then numbers the surfaces itself).
    static bool surfaceIdFor(const QString &norvelId, int surfaceNum, int &id);

signals:
    // The answer for the current student has been taken in (rows or none).
    void loadFinished();

private:
    struct Surface
    {
        qint64 createDate = 0;
        int surfaceNum = 0;
        QString url;
    };
    void applyReply(quint64 generation, bool ok, const QList<Surface> &surfaces);

    QString m_norvelId;
    QString m_examSubjectId;
    bool m_reloadPending = false;
    bool m_loading = false;
    bool m_lastLoadFailed = false;
    quint64 m_generation = 0;
};
