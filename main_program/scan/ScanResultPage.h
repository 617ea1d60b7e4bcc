#pragma once

#include "Navigatable.h"

#include <QSharedPointer>
#include <QStandardItemModel>
#include <QVector>
#include <QWidget>

#include <functional>

class QComboBox;
class QIdentityProxyModel;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTableView;
class QToolButton;
class MyComboBoxShadowView;
class ZWHeaderView;
class ScanHoverCtrlWidget;
class OperatablePaperModel;
class PaperQueryModel;
class ZWBatchModel;
class ZWExamModel;
class PiciItem;
class ZhuangTaiItem;
class SchoolModel;
class SchoolExtModel;
class BanjiKaochangModel;
class BanjiExtModel;
class ViewportCellWidgets;

#include "ScanMetaTypes.h"
#include "batch/BatchEngine.h"
#include "batch/BatchRun.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"

// The page on which a batch runs and its papers are reviewed: exam and
// subject, the subject's batches, the counts of the shown batch, filters and
// the table of its papers; a floating control starts and stops scanning.
class ScanResultPage : public QWidget, public FinalNavigatableBase
{
    Q_OBJECT
public:
    explicit ScanResultPage(QWidget *parent = nullptr);
    ~ScanResultPage() override;

    // The shown batch and exam subject (null when none).
    QSharedPointer<pm::BatchEngine> batchEngine;
    QSharedPointer<pm::ExamEngine> examEngine;

    OperatablePaperModel *operatableModel() const { return operatablePaperModel; }
    PaperQueryModel *queryModel() const { return paperQueryModel; }
    ZWBatchModel *batchListModel() const { return batchProxy; }
    ZWExamModel *examListModel() const { return examProxy; }
    ScanHoverCtrlWidget *hoverControl() const { return m_widgetCtrl; }
    QTableView *table() const { return m_tablePaper; }
    QListView *batchList() const { return m_listPici; }
    ZWHeaderView *tableHeader() const { return m_header; }
    // The line that tells how the shown batch's run was cut short (hidden
    // when it was not).
    QLabel *runNote() const { return m_labelRunNote; }
    // Whether the foot shows what the last look at the shown batch's run
    // found (it is read off the GUI thread).
    bool runNoteSettled() const { return m_runNoteAnswered == m_runNoteGeneration; }
    // What the foot says of a batch's last run and the images it keeps for
    // a re-run; empty when there is nothing to say.
    static QString runNoteText(const pm::BatchRunEnd &end, int kept);
    // What of a folder a run did not read, as the foot and the summary tell
    // it ("7张图像以及无法读取的文件夹“…”中的图像（数目未知）"); empty when nothing.
    static QString notReadText(const pm::BatchRunEnd &end);
    // What the foot and the summary say of an import cut short whose path
    // holds another folder now (BatchRunEnd::replacedFolder): what of its
    // own folder was not read, that the batch cannot go on from the folder
    // there now, and what to do.
    static QString folderReplacedText(const pm::BatchRunEnd &end);
    // What the run's summary says under its title of a run that was
    // stopped before it took all it was given, no failure ending it (the
    // user's stop): folder is whether it read a folder; empty for a run that
    // went through everything it was given.
    static QString stoppedRunText(const pm::BatchRunEnd &end, bool stopAsked, bool folder);
    // "重新识别" beside the note, shown while the shown batch keeps images
    // that were not recognised.
    QPushButton *rerunButton() const { return m_btnRerun; }

    // What the changes of the page that a full disk refused say of
    // themselves: what was not stored and what to do once the disk has room
    // (in the window's box of the full disk, or after "磁盘空间已满，" when
    // the box is not open).
    static const QString kSubmitNotStoredText;
    static const QString kDeleteNotStoredText;
    static const QString kBatchDeleteNotStoredText;

    // Height of the page's foot, where the start/stop control rests.
    static constexpr int kFooterHeight = 64;

    // The ids a submit of the batch would commit, in row order: normal and
    // absent papers not yet committed. False (and no ids) when the batch has
    // a paper with an exception.
    static bool submittableIds(QAbstractItemModel *papers, QVector<int> &ids);

signals:
    void showExHandle(QSharedPointer<pm::BatchEngine> batchEngine, int paper_id = -1);
    void showUploadStatus(QSharedPointer<pm::ExamEngine> examEngine);
    void showNormalView(QSharedPointer<pm::BatchEngine> batchEngine, int paper_id = -1);
    void showReadyPage();
    void showUploadProgress(QSharedPointer<pm::ExamEngine> examEngine);

public slots:
    void on_tablePaper_clicked(const QModelIndex &index);
    void on_cbxKaoshi_currentIndexChanged(int index);
    void on_cbxKemu_currentIndexChanged(int index);
    void on_cbxSchool_currentIndexChanged(int);
    void on_cbxBanjiKaochang_currentIndexChanged(int);
    void on_cbxZhuangtai_currentIndexChanged(int);
    void listPiciSelectionChanged();
    void on_btnChuli_clicked();
    void on_btnTijiao_clicked();
    void on_btnTongji_clicked();
    void on_btnShanchu_clicked();
    void on_btnChaxun_clicked();
    void on_btnShangyipi_clicked();
    void on_btnXiayipi_clicked();
    void on_editKey_returnPressed();
    void tableHeader_stateChanged(int);
    void batch_stoped(QSharedPointer<pm::BatchEngine> batch);
    void onBatchError(QSharedPointer<pm::BatchEngine> batch, int code, QString msg);
    void paperModel_rowsInserted(const QModelIndex &parent, int first, int last);
    void paperModel_dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                const QVector<int> &roles = QVector<int>());
    void updateHeaderCheckState();
    void updateHeaderCheckStateDelay();
    void initalizeBatchList(QSharedPointer<pm::BatchEngine> batch);
    void initalizeExamComboBox(QSharedPointer<pm::ExamEngine> exam);
    void paperModel_reset();
    void paperOperate_showHandle(int paperId);
    void paperOperate_showModify(int paperId);
    void recountClassCount();
    void recountUploadCount();
    void on_widgetCtrl_requestStart();
    void on_widgetCtrl_requestStop();
    void onScanningBatchEngineChanged(QSharedPointer<pm::BatchEngine> preBatch, QSharedPointer<pm::BatchEngine> curBatch);
    void submitBatch(QSharedPointer<pm::BatchEngine> batch);
    void showBatch(QSharedPointer<pm::BatchEngine> batch);
    void startAndShowBatch(QSharedPointer<pm::BatchEngine> batch);
    void showExam(QSharedPointer<pm::ExamEngine> exam);
    void updateUiByStudentIDType(int studentIDType, int examRoomArrangement);
    void OnCurrentExamEngineBaseInfoLoadCompleted();
    void updateGUIStatus();
    void deleteBatch(QString scanexam, int batch_id);
    void reset();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildForm();
    // Runs a job on a whole batch on a worker behind the wait overlay;
    // returns once the page shows what it changed.
    bool runOnBatch(const QString &message, const std::function<void()> &job);
    void applyFilters();
    void setExamEngine(const QSharedPointer<pm::ExamEngine> &exam);
    void setStudentModel(const QSharedPointer<QStandardItemModel> &model);
    void setPaperModel(const QSharedPointer<QAbstractItemModel> &model);
    void clearFilters();
    // The subject's engine, students, settings, cleared filters and batches.
    void showSubject(const QSharedPointer<pm::ExamEngine> &exam);
    void emptyPage();
    void updateArrows();
    void addOperateWidgets(int first, int last);
    // stopped: why the run did not take all it was given (see
    // stoppedRunText), or empty.
    void showScanComplete(QSharedPointer<pm::BatchEngine> batch, QSharedPointer<pm::ExamEngine> exam, int total,
                          int exceptions, int normal, int absent, const QString &stopped);
    void onScanCompleteFinished(int result, QSharedPointer<pm::BatchEngine> batch, QSharedPointer<pm::ExamEngine> exam);
    bool isShownBatchScanning() const;
    // Connects the batch's end and errors to this page, runs begin (which
    // starts a run of the batch) and shows the batch.
    void runAndShowBatch(QSharedPointer<pm::BatchEngine> batch, const std::function<void()> &begin);
    void restartChecked();
    // The control's resting place: the right end of the foot.
    void placeHoverControl();
    // Reads, off the GUI thread, how the shown batch's run ended and whether
    // it keeps images that were not recognised.
    void updateRunNote();
    // Recognises the images the shown batch kept.
    void rerunKeptImages();
    // Reads, off the GUI thread, which batches of the shown exam keep images
    // not recognised yet; they stay in the batch list.
    void refreshKeptBatches();

    QSharedPointer<QAbstractItemModel> examModel;
    QSharedPointer<QStandardItemModel> studentModel;
    QSharedPointer<QStandardItemModel> batchModel;
    QSharedPointer<QAbstractItemModel> paperModel;
    bool headerCheckPending = false;
    bool showingExam = false;
    bool restarting = false; // a restart waits for the server: a second request is ignored
    int m_batchJobs = 0;     // batch jobs running behind the wait overlay (runOnBatch)

    OperatablePaperModel *operatablePaperModel = nullptr;
    PaperQueryModel *paperQueryModel = nullptr;
    QIdentityProxyModel *studentProxy = nullptr;
    ZWExamModel *examProxy = nullptr;
    ZWBatchModel *batchProxy = nullptr;
    SchoolModel *schoolModel = nullptr;
    SchoolExtModel *schoolExtModel = nullptr;
    BanjiKaochangModel *banjiKaochangModel = nullptr;
    BanjiExtModel *banjiExtModel = nullptr;
    PiciItem *m_piciItem = nullptr;
    ZhuangTaiItem *m_zhuangTaiItem = nullptr;

    MyComboBoxShadowView *m_cbxKaoshi = nullptr;
    MyComboBoxShadowView *m_cbxKemu = nullptr;
    QLabel *m_label2 = nullptr;
    QLabel *m_label3 = nullptr;
    QPushButton *m_btnTongji = nullptr;
    QPushButton *m_btnShangyipi = nullptr;
    QPushButton *m_btnXiayipi = nullptr;
    QListView *m_listPici = nullptr;
    QLabel *m_labelshu[4] = {};
    QPushButton *m_btnChuli = nullptr;
    QPushButton *m_btnTijiao = nullptr;
    QPushButton *m_btnShanchu = nullptr;
    MyComboBoxShadowView *m_cbxSchool = nullptr;
    MyComboBoxShadowView *m_cbxBanjiKaochang = nullptr;
    MyComboBoxShadowView *m_cbxZhuangtai = nullptr;
    QLineEdit *m_editKey = nullptr;
    QToolButton *m_btnChaxun = nullptr;
    QTableView *m_tablePaper = nullptr;
    ZWHeaderView *m_header = nullptr;
    ScanHoverCtrlWidget *m_widgetCtrl = nullptr;
    bool m_ctrlDragged = false;
    QLabel *m_labelRunNote = nullptr;
    QPushButton *m_btnRerun = nullptr;
    quint64 m_runNoteGeneration = 0;
    quint64 m_runNoteAnswered = 0;
    // The batch the note was last read for.
    QWeakPointer<pm::BatchEngine> m_runNoteBatch;
    quint64 m_keptGeneration = 0;
    QSharedPointer<pm::BatchEngine> m_watchedScanning;
    // The shown batch's exam telling that a paper its ended run hid is
    // shown at last (or hidden still).
    QMetaObject::Connection m_hiddenPaperWatch;
    ViewportCellWidgets *m_operateCells = nullptr;
};
