#pragma once

#include "Navigatable.h"

#include <QSharedPointer>
#include <QWidget>

class ExHandleKaohaoError;
class QHBoxLayout;
class GroupedPaperModel;
class QComboBox;
class QFrame;
class QIdentityProxyModel;
class QLabel;
class QListView;
class QStackedWidget;
class QToolButton;
class QAbstractItemModel;

namespace pm {
class BatchEngine;
class ExamEngine;
}

// The page of the scan section on which the user works through the papers of
// one batch or one exam subject, one at a time: a header with the exam and
// subject boxes and counts per kind, the list of papers on the left (one row
// per examinee in exception mode) and the paper editor on the right.
class ExHandlePage : public QWidget, public FinalNavigatableBase
{
    Q_OBJECT
public:
    explicit ExHandlePage(QWidget *parent = nullptr);
    ~ExHandlePage() override;

    QString path() const override { return route; }
    void setExceptionMode(bool exception);
    bool exceptionMode() const { return m_exceptionMode; }
    QSharedPointer<pm::ExamEngine> currentExamEngine() const { return m_examEngine; }
    QSharedPointer<pm::BatchEngine> currentBatchEngine() const { return m_batchEngine; }

    // Shows the papers of a paper model as showExam and showBatch do once
    // they have it: exam (and batch) held, list rebuilt, a row selected.
    void showPaperModel(const QSharedPointer<pm::ExamEngine> &examEngine,
                        const QSharedPointer<pm::BatchEngine> &batchEngine,
                        const QSharedPointer<QAbstractItemModel> &papers, int paperId);
    void showRequestedPaper(int paper_id, int surface_id);
    void listYichang_clicked(const QModelIndex &index);

    GroupedPaperModel *groupedModel() const { return m_groupedModel; }
    // The paper editor; made on first use (or in the first pass of the event
    // loop after the page).
    ExHandleKaohaoError *editor();
    QListView *list() const { return m_listYichang; }

    QString route;

signals:
    void requestBack();
    void showScanReady();

public slots:
    void showExam(QSharedPointer<pm::ExamEngine> examEngine);
    void showBatch(QSharedPointer<pm::BatchEngine> batchEngine, int paper_id = -1);
    void reset();
    void on_cbxKaoshi_currentIndexChanged(int index);
    void on_cbxKemu_currentIndexChanged(int index);
    void CountClassExceptionCount();
    void showCurrentPaperDelay();
    void showCurrentPaper();
    void on_btnFanhui_clicked();
    void UpdateStackedWidgetShow();
    void prePaper();
    void nextPaper();

private:
    void buildForm();
    void fillExamCombos(const QSharedPointer<pm::ExamEngine> &engine);
    // Holds the content's engines and paper model and rebuilds the list;
    // false when the page went away meanwhile.
    bool holdPapers(const QSharedPointer<pm::ExamEngine> &examEngine,
                    const QSharedPointer<pm::BatchEngine> &batchEngine,
                    const QSharedPointer<QAbstractItemModel> &papers);
    void selectRow(int row, bool toTop);
    void relayStatusChange(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);

    QSharedPointer<QAbstractItemModel> m_batchPaperModel;
    bool m_exceptionMode = true;
    QSharedPointer<QAbstractItemModel> m_examPaperModel;
    QIdentityProxyModel *m_sourceProxy = nullptr;
    GroupedPaperModel *m_groupedModel = nullptr;
    QSharedPointer<pm::ExamEngine> m_examEngine;
    QSharedPointer<pm::BatchEngine> m_batchEngine;
    QSharedPointer<QAbstractItemModel> m_examListModel;
    bool m_comboUpdating = false;
    bool m_showPending = false;
    int m_shownSerial = -1;
    bool m_relaying = false;

    QComboBox *m_cbxKaoshi = nullptr;
    QComboBox *m_cbxKemu = nullptr;
    QWidget *m_widgetKindCount = nullptr;
    QStackedWidget *m_stackedWidget = nullptr;
    QLabel *m_labelTitle = nullptr;
    QListView *m_listYichang = nullptr;
    ExHandleKaohaoError *m_exHandler = nullptr;
    QWidget *m_pageContent = nullptr;
    QHBoxLayout *m_contentRow = nullptr;
    QLabel *m_labelEmptyTip = nullptr;
    QToolButton *m_btnFanhui = nullptr;
};
