#pragma once

#include "TemplateImageProvider.h"

#include <QSharedPointer>
#include <QString>

#include <QList>
#include <QPersistentModelIndex>
#include <QWidget>

#include <functional>

namespace pm {
class BatchEngine;
class ExamEngine;
}

class BatchSameExamineeIdPaperModel;
class QAbstractItemModel;
class QStandardItemModel;
class ExStudentModel;
class MyComboBoxShadowView;
class PaperImageMaskView;
class PaperSurfaceModel;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;

// The record of the shown surface taken just before a change, used after it
// to choose the next surface to handle.
struct InfoBeforeModifySurface
{
    int paperId = 0;
    int surfaceId = -1;
    int rowPaperId = -1;
    bool committed = false;
    QPersistentModelIndex surfaceIndex;
    QList<QPersistentModelIndex> candidates;
};

// The paper editor of the exception page: one paper, one surface at a time.
// The user picks the student, the absent mark and the side, lays the template
// over the page and has it recognised again, saves or deletes; afterwards the
// editor asks the page to show the next surface that still needs handling.
// It holds no data of its own: it reads the exam's models and writes through
// the batch engine of the shown surface.
class ExHandleKaohaoError : public QWidget, public TemplateImageProvider
{
    Q_OBJECT
public:
    explicit ExHandleKaohaoError(QWidget *parent = nullptr);
    ~ExHandleKaohaoError() override;

    // Where batch engines of the exam come from (by batch number).
    using BatchEngineLookup = std::function<QSharedPointer<pm::BatchEngine>(int batchNo)>;

    // What the editor reads of one exam subject: its models and settings,
    // and its batches.
    struct ExamModels
    {
        QString scanExamId;
        // the exam engine the models belong to (kept alive while they are shown)
        QSharedPointer<pm::ExamEngine> exam;
        QSharedPointer<QAbstractItemModel> papers;   // 11 columns
        QSharedPointer<QStandardItemModel> surfaces; // 16 columns
        QSharedPointer<QStandardItemModel> students; // 23 columns
        int studentIdType = 0;
        int examRoomArrangement = 0;
        int surfaceCount = 0;
        BatchEngineLookup batchEngineOf;
        bool isValid() const { return papers && surfaces && students; }
    };
    // The models of an exam engine of the workspace (reached through the
    // program's facade); its batches are the exam engine's own, one engine
    // per batch (the one that scans, while one does). Empty without engine.
    static ExamModels modelsOf(const QSharedPointer<pm::ExamEngine> &exam);

    void showPaper(const QString &scanExamId, int batchId, int paperId, bool exceptionOnly, bool hasPrevious,
                   bool hasNext, int surfaceId);
    // showPaper once the exam's models are at hand.
    void showPaperOf(const ExamModels &models, int batchId, int paperId, bool exceptionOnly, bool hasPrevious,
                     bool hasNext, int surfaceId);
    void clearPaper();
    void setImageFitPending(bool pending);
    QImage getTemplateImage(int side) override;

    QString scanExamId() const { return m_scanExamId; }
    int batchId() const { return m_batchId; }
    int paperId() const { return m_paperId; }
    int surfaceId() const { return m_surfaceId; }
    PaperImageMaskView *imageView() const { return m_widgetImage; }
    // The line above the image that names the shown paper's problem and the
    // way out of it (hidden for a paper without one).
    QLabel *problemLabel() const { return m_labelProblem; }
    PaperSurfaceModel *surfaceModel() const { return m_surfaceModel; }
    BatchSameExamineeIdPaperModel *sameExamineeModel() const { return m_sameExamineeModel; }

    // What a change that a full disk refused says of itself: what was not
    // stored and what to do once the disk has room (button: the caption of
    // the button that makes the change).
    static QString saveNotStoredText(const QString &button);
    static QString deleteNotStoredText(bool wholePaper, const QString &button);
    static QString markNotStoredText();

signals:
    void reqPrePaper();
    void reqNextPaper();
    void reqShow(int paper_id, int surface_id);

private slots:
    void onBtnMark_clicked();
    // The help beside re-recognition: how to lay the mask by hand.
    void showMarkTip();
    static QString failureText(const QSharedPointer<pm::BatchEngine> &batch, const QString &fallback);
    QSharedPointer<pm::BatchEngine> getCurSurfaceBatchEngine();
    void on_btnSave_clicked();
    void GetNextHandleSurfaceIndex(InfoBeforeModifySurface &infoBeforeModifySurface, QModelIndex &will_show_index);
    void GetInfoBeforeModifySurface(InfoBeforeModifySurface &infoBeforeModifySurface);
    void on_btnDelete_clicked();
    void on_btnPrePaper_clicked();
    void on_btnNextPaper_clicked();
    bool checkSaveAndContinue();
    void surfaceModel_changed();
    void on_widgetImage_reqShowSurface(int surface_id);
    void on_widgetImage_markStateChanged();
    void on_widgetImage_requestNextSurface();
    void on_widgetImage_requestPreSurface();
    void onBtnShangyipi_clicked();
    void onBtnXiayipi_clicked();
    void listPici_currentRowChanged(const QModelIndex &current, const QModelIndex &previous);
    void showSurface(int surface_id);

signals:
    // A paper was handed to the editor (after the models were taken).
    void paperShown(int paper_id);

private:
    void buildForm();
    void showPaperSurfaces(int surfaceId);
    int firstSurfaceToShow();
    int exceptionSurfaceOfPaper();
    void updateStudentInfo();
    void updateIdLabels(int idType, int arrangement);
    int surfaceRow(int surfaceId) const;
    QString chosenExaminee() const;
    // Saves; answers false when the save was refused for missing choices or
    // because the disk is full (the choices then stay on screen).
    bool save();
    void moveOn(const InfoBeforeModifySurface &record);
    // The problem line for the shown surface's paper.
    void showProblem(int row);
    // The status the exam's surface model now holds for a surface (0 when gone).
    int statusNow(int surfaceId) const;
    // The toast after a stored change: a paper that is still an exception says so.
    QString savedText(int surfaceId) const;
    void reShowSurfaceLater();
    QWidget *toastWindow();
    // Shows the box that names the papers whose submission the last change
    // took back (none: nothing is shown).
    void tellWithdrawn(const QSharedPointer<pm::BatchEngine> &batch);
    // The batch refused the last change because its disk is full.
    static bool refusedOnFullDisk(const QSharedPointer<pm::BatchEngine> &batch);

    QString m_scanExamId;
    int m_batchId = -1;
    int m_paperId = -1;
    int m_surfaceId = -1;
    PaperSurfaceModel *m_surfaceModel = nullptr;
    ExStudentModel *m_studentSearchModel = nullptr;
    BatchSameExamineeIdPaperModel *m_sameExamineeModel = nullptr;
    QSharedPointer<QStandardItemModel> m_students;
    QSharedPointer<QAbstractItemModel> m_papers;
    QSharedPointer<QStandardItemModel> m_surfaces;
    ExamModels m_models;

    QWidget *m_widgetPici = nullptr;
    QPushButton *m_btnShangyipi = nullptr;
    QPushButton *m_btnXiayipi = nullptr;
    QListView *m_listPici = nullptr;
    PaperImageMaskView *m_widgetImage = nullptr;
    QLabel *m_labelBatch = nullptr;
    QLabel *m_labelBatchSheet = nullptr;
    QLabel *m_labelNorvelhao = nullptr;
    QLabel *m_labelXuexiao = nullptr;
    QLabel *m_labelBanjiKaochang = nullptr;
    MyComboBoxShadowView *m_cbxNorvelhao = nullptr;
    MyComboBoxShadowView *m_cbxXingming = nullptr;
    QLineEdit *m_lineEditXuexiao = nullptr;
    QLineEdit *m_lineEditBanjiKaochang = nullptr;
    MyComboBoxShadowView *m_cbxMian = nullptr;
    MyComboBoxShadowView *m_cbxQuekao = nullptr;
    QWidget *m_widget4 = nullptr;
    QWidget *m_widgetKemuTip = nullptr;
    QLabel *m_labelProblem = nullptr;
    QPushButton *m_btnMark = nullptr;
    QPushButton *m_btnMarkTip = nullptr;
    QPushButton *m_btnSave = nullptr;
    QPushButton *m_btnDelete = nullptr;
    QToolButton *m_btnPrePaper = nullptr;
    QToolButton *m_btnNextPaper = nullptr;
};
