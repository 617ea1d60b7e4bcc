#pragma once

#include "Navigatable.h"
#include "SmallWidgets.h"

#include <QObject>
#include <QSharedPointer>
#include <QTimer>
#include <QWidget>

class QPushButton;
class QStackedWidget;
class QToolButton;
class ScanImportPage;
class ScanResultPage;
class ExHandlePage;
class ExamScanStatus;

#include "ScanMetaTypes.h"
#include "batch/BatchEngine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"

// The navigation child "/korvane/scanpage/upload": it has no page; reaching
// it opens the upload progress dialog through the scan section.
class UploadPageNaviator : public QObject, public Navigatable
{
    Q_OBJECT
public:
    UploadPageNaviator(const QString &path, QObject *parent);
    QString path() const override { return m_path; }
    bool navigate(const QString &, const QVariantList &) override { return true; }

private:
    QString m_path;
};

// The scan section at "/korvane/scanpage": a green header and a stack of the
// import, result, exception, status and normal-paper pages. It decides which
// page is in front and which header button is checked, and passes requests
// between the pages.
// While a batch runs, the section is asked before the main window closes:
// the user confirms, and the batch is stopped (and marked as cut short)
// before the window goes.
class ScanPage : public QWidget, public ParentNavigatableBase, public Leaveable
{
    Q_OBJECT
public:
    explicit ScanPage(QWidget *parent = nullptr);
    ~ScanPage() override;

    void activate(const QVariantList &params) override;
    void showChild(Navigatable *child, const QVariantList &params) override;
    bool canLeave() override;
    void onLeave() override {}
    void onEnter() override {}

    // How long closing waits for a stopped batch to end.
    static constexpr int kStopWaitMs = 60000;

    int activations() const { return m_activations; }
    QVariantList lastParams() const { return m_lastParams; }

    ScanImportPage *importPage() const { return m_import; }
    ScanResultPage *resultPage() const { return m_result; }
    ExHandlePage *exceptionPage() const { return m_exHandle; }
    ExHandlePage *normalViewPage() const { return m_normalView; }
    ExamScanStatus *statusPage() const { return m_status; }
    UploadPageNaviator *uploadNode() const { return m_uploadNode; }
    QStackedWidget *stack() const { return m_stack; }
    QTipToolButton *exceptionButton() const { return m_btnYichangchuli; }
    QWidget *returnPage() const { return m_returnPage; }
    bool uploadDialogOpen() const { return m_uploadDialogOpen; }
    QTimer *badgeTimer() { return &m_badgeTimer; }

signals:
    void showReadyPage();
    void showThisPage();

public:
    // What the user is told of papers a cancelled or removed upload task
    // took back.
    static QString uploadTakenBackText(const QVector<pm::WithdrawnPaper> &papers);
    // The box of a cancelled or removed upload task whose take-back could
    // not be stored: the database that could not be written and its error.
    static QString uploadNotTakenBackText(const QString &database, const QString &error);

public slots:
    void showBatch(QSharedPointer<pm::BatchEngine> batchEngine);
    void showExam(QSharedPointer<pm::ExamEngine> examEngine);
    void startAndShowBatch(QSharedPointer<pm::BatchEngine> batchEngine);
    void handleExam(QSharedPointer<pm::ExamEngine> examEngine);
    void handleBatch(QSharedPointer<pm::BatchEngine> batchEngine);
    void showExamUploadProgress(QSharedPointer<pm::ExamEngine> examEngine = {});
    void on_btnHome_clicked();
    void on_btnSaomiao_clicked();
    void on_btnSaomiaojieguo_clicked();
    void on_btnYichangchuli_clicked();
    void on_btnShangchuanjindu_clicked();
    void resetCurrent();
    void reset();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildForm();
    void onExHandleBack();
    void onShowExHandle(QSharedPointer<pm::BatchEngine> batchEngine, int paper_id);
    void refreshExceptionBadge();
    void backToResult(QSharedPointer<pm::ExamEngine> leavingExam);
    void showReady();
    QSharedPointer<pm::ExamEngine> examOfFront() const;
    // The exam a header button shows: the front page's; without it and
    // without a shown exam, the facade's fallback when the import page is in
    // front. False (toast, header restored) when there is nothing to show.
    bool findTarget(QSharedPointer<pm::ExamEngine> &target, const QSharedPointer<pm::ExamEngine> &shown,
                    QSharedPointer<pm::ExamEngine> (pm::EnginePublic::*fallback)());
    void restoreHeader();
    void resetPages();

    QWidget *m_header = nullptr;
    QToolButton *m_btnHome = nullptr;
    QToolButton *m_btnSaomiao = nullptr;
    QToolButton *m_btnSaomiaojieguo = nullptr;
    QTipToolButton *m_btnYichangchuli = nullptr;
    QPushButton *m_btnShangchuanjindu = nullptr;
    QStackedWidget *m_stack = nullptr;
    ScanImportPage *m_import = nullptr;
    ScanResultPage *m_result = nullptr;
    ExHandlePage *m_exHandle = nullptr;
    ExamScanStatus *m_status = nullptr;
    ExHandlePage *m_normalView = nullptr;
    UploadPageNaviator *m_uploadNode = nullptr;
    QWidget *m_returnPage = nullptr;
    bool m_uploadDialogOpen = false;
    QTimer m_badgeTimer;
    int m_activations = 0;
    QVariantList m_lastParams;
};
