#pragma once

#include "MaskDialog.h"
#include "PaperViewModels.h"
#include "PaperViewSources.h"

#include <QIdentityProxyModel>
#include <QSharedPointer>

class QLabel;
class QToolButton;
class PaperImageView;

// Shows scanned papers one student at a time: who the student is, where the
// paper lies in its batch, its status and its surfaces in a paper image view.
// Local mode walks the papers of a scan batch that are not committed yet;
// server mode walks the uploaded students of an exam subject and asks the
// server for each student's surfaces.
class LocalPaperView : public MaskDialog
{
    Q_OBJECT
public:
    explicit LocalPaperView(QWidget *parent = nullptr);
    ~LocalPaperView() override;

    // Local mode over lists given directly (what showBatch does with the
    // batch's lists).
    void showLocalSource(const PaperViewSource &source, int paperId);

    void showPaperInfo(int paperId);
    void showSurface(int surfaceId);
    void showFirstSurface();
    void refreshSurfaceLabels();
    void scheduleSurfaceLabelRefresh();

    int currentPaperId() const { return m_currentPaperId; }
    int currentSurfaceId() const { return m_currentSurfaceId; }
    bool isRemoteMode() const { return m_remoteMode; }
    PaperImageView *imageView() const { return m_widgetImage; }
    QAbstractItemModel *paperList() const { return m_paperProxy; }
    QAbstractItemModel *surfaceList() const { return m_surfaceProxy; }
    RemoteSurfaceModel *remoteSurfaces() const { return m_remoteSurfaceModel; }
    QLabel *valueLabel(int cell) const;
    QLabel *captionLabel(int cell) const;
    QToolButton *previousStudentButton() const { return m_btnPre; }
    QToolButton *nextStudentButton() const { return m_btnNext; }

public slots:
    void showBatch(QSharedPointer<pm::BatchEngine> batch, int paper_id);
    void showRemoteExam(QSharedPointer<pm::ExamEngine> examEngine, QString examineeId);
    void onbtnPre_clicked();
    void onbtnNext_clicked();
    void on_widgetImage_reqShowSurface(int surface_id);
    void on_widgetImage_requestNextSurface();
    void on_widgetImage_requestPreSurface();

private:
    void buildForm();
    void setCaptions(int examRoomArrangement, int studentIdType);
    int paperIdAt(int row) const;
    int paperRowOf(int paperId) const;
    int surfaceRowOf(int surfaceId) const;
    void setSurfaceLabels(int row);

    QLabel *m_labelTitle = nullptr;
    QToolButton *m_btnPre = nullptr;
    QToolButton *m_btnNext = nullptr;
    QWidget *m_cells[6] = {};
    QLabel *m_values[6] = {};
    QLabel *m_captions[6] = {};
    PaperImageView *m_widgetImage = nullptr;

    QSharedPointer<pm::BatchEngine> m_batch;
    QSharedPointer<QAbstractItemModel> m_paperModel;
    QSharedPointer<QAbstractItemModel> m_surfaceModel;
    LocalPaperModel *m_localPaperModel = nullptr;
    LocalSurfaceModel *m_localSurfaceModel = nullptr;
    QSharedPointer<pm::ExamEngine> m_examEngine;
    QSharedPointer<QAbstractItemModel> m_studentModel;
    RemotePaperModel *m_remotePaperModel = nullptr;
    RemoteSurfaceModel *m_remoteSurfaceModel = nullptr;
    bool m_remoteMode = false;
    int m_currentPaperId = -1;
    int m_currentSurfaceId = -1;
    QIdentityProxyModel *m_paperProxy = nullptr;
    QIdentityProxyModel *m_surfaceProxy = nullptr;
    bool m_labelRefreshPending = false;
    int m_examRoomArrangement = 0;
};
