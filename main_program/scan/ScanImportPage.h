#pragma once

#include "Navigatable.h"

#include <QJsonObject>
#include <QSharedPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class MyComboBoxShadowView;

namespace pm {
class TwainFeeder;
}

#include "ScanMetaTypes.h"
#include "batch/BatchEngine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"

// Moves the exam list's popup 3 px down and makes it 400 px wide when it
// is shown.
class ResizePopupFilter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Fills the scanner box with the scanner feeder's scanners (its answer to
// requestScanners) and keeps the one shown (or, when none was, the feeder's
// current one); with no match the first is chosen, none when the list is
// empty. Shared by the import pages.
void fillScannerBox(QComboBox *box, const QStringList &names, const QString &current);

// The start button, the scanner settings and the scanner box of an import
// page: in folder mode only a running scan batch (the facade's) disables the
// start, and the scanner controls are off; in scanner mode all three need an
// idle scanner and no running batch.
void enableImportControls(bool folderMode, bool scannerIdle, QWidget *start, QWidget *scannerSettings,
                          QWidget *scannerBox);

// The stored work folder, made when it is missing, as its canonical path;
// empty when none is stored or it cannot be made.
QString preparedWorkFolder();

// The exam box of an import page: "请选择考试", then the exams of the
// subject query's reply, each holding its exam object.
void fillExamBox(QComboBox *box, const QJsonObject &reply);

// The subject box for an exam: "请选择学科", then the exam's subjects, each
// holding its subject object; an exam's only subject is chosen.
void fillSubjectBox(QComboBox *box, const QJsonObject &exam);

// The first page of the scan section: exam, subject, image source, work
// folder and scanner; the start button checks them, asks the server whether
// the subject may be scanned and hands a new batch to the section.
class ScanImportPage : public QWidget, public FinalNavigatableBase
{
    Q_OBJECT
public:
    explicit ScanImportPage(QWidget *parent = nullptr);
    ~ScanImportPage() override;

    void activate(const QVariantList &params) override;

    bool folderMode() const;
    bool hasPendingPreselection() const { return m_pending; }

signals:
    void startAndShowScanResult(QSharedPointer<pm::BatchEngine> batchEngine);

public slots:
    void refreshWorkPath();
    void loadExams();
    void onExamChanged(int index);
    void onSubjectChanged(int index);
    void onSourceModeChanged();
    void chooseImageFolder();
    void showNotFoundTip();
    void changeWorkPath();
    void showScannerSetting();
    void refreshScannerList();
    void onScannerFailed(const QString &message);
    void updateStatus();
    void onScanningBatchEngineChanged(QSharedPointer<pm::BatchEngine> previous, QSharedPointer<pm::BatchEngine> current);
    void startScan();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildForm();
    void takeScannerFeeder();
    // Says (in a box over the window) that the exam subject handed in for
    // preselection is not open for scanning.
    void showNotScannable(bool examListed);
    void startScanChecked();
    // Shows the work folder whose workspace is open (nothing when none is).
    void showWorkFolderInUse();
    // Opens the account's workspace again while none is open; says why it
    // stays shut when that is known.
    void reopenWorkspace();
    // The scanner settings chosen for a device (kept in the user's settings).
    static QJsonObject savedScannerChoice(const QString &device);
    static void saveScannerChoice(const QString &device, const QJsonObject &choice);
    int twainStatus() const;

    QSharedPointer<pm::TwainFeeder> m_twain;
    QSharedPointer<pm::IFeeder> m_feeder;
    bool m_pending = false;
    bool m_starting = false; // a start waits for the server: a second press is ignored
    qint64 m_pendingExamId = 0;
    qint64 m_pendingSubjectId = 0;

    QPushButton *m_btnSaomiaoyi = nullptr;
    QPushButton *m_btnWenjianjia = nullptr;
    QLabel *m_labelScanningIcon = nullptr;
    QComboBox *m_cbxKaoshi = nullptr;
    QComboBox *m_cbxXueke = nullptr;
    QPushButton *m_btnNotFound = nullptr;
    QWidget *m_widgetDirpathContainer = nullptr;
    QLineEdit *m_lineEditDirpath = nullptr;
    QToolButton *m_btnXuanzhewenjian = nullptr;
    QLabel *m_label201 = nullptr;
    QPushButton *m_btnKaishidaoru = nullptr;
    QLabel *m_labelWorkspace = nullptr;
    QPushButton *m_btnWorkspaceModify = nullptr;
    MyComboBoxShadowView *m_cbxScanner = nullptr;
    QPushButton *m_btnScannerSetting = nullptr;
    ResizePopupFilter *m_popupFilter = nullptr;
};
