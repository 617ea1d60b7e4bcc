#pragma once

#include "StepNavgateWidget.h"

#include <QJsonObject>
#include <QSharedPointer>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class MyComboBoxShadowView;
class ResizePopupFilter;

namespace pm {
class BatchEngine;
class IFeeder;
class TwainFeeder;
} // namespace pm

// The first step of the template editor: the exam and subject whose answer
// card is to be made, where the page images of a blank card come from (the
// scanner through the scan daemon, or a folder of images), the work folder,
// the scanner and its settings. The start checks the choices and runs the
// intake in ImportProgressDlg; when the user goes on to frame the card, the
// page hands exam, subject and image paths to the next step.
class SchemaImportPage : public StepNavgateContentWidget
{
    Q_OBJECT
public:
    explicit SchemaImportPage(QWidget *parent = nullptr);
    ~SchemaImportPage() override;

    void onEnter() override;

    void loadExams();
    void onExamChanged(int index);
    void onSubjectChanged(int index);
    void onSourceModeChanged();
    void chooseImageFolder();
    void changeWorkPath();
    void showScannerSetting();
    void refreshScannerList();
    void updateStatus();
    void onScanningBatchEngineChanged(QSharedPointer<pm::BatchEngine> previous, QSharedPointer<pm::BatchEngine> current);
    void startImport();
    // True while a start runs its checks and waits (for the scan daemon or
    // the server): a second start meanwhile is ignored.
    bool isStarting() const { return m_starting; }

    bool folderMode() const;
    bool hasPendingPreselection() const { return m_pending; }
    // The folder the last intake wrote its images into (empty before one).
    QString lastIntakeFolder() const { return m_lastIntakeFolder; }
    // Intake folders not removed yet. A folder goes once its images were read
    // by the edit step or discarded (after its feeder stopped), and at the
    // latest with the page.
    QStringList intakeFolders() const { return m_intakeFolders; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildForm();
    void takeScannerFeeder();
    int scannerStatus() const;
    void startImportChecked();
    // The subject's template, if it has one, may be replaced: the rule of the
    // template list (its exam takes changes, none of its papers is scanned).
    // Otherwise, or when the list cannot be read, says why and answers false.
    bool templateMayBeReplaced(const QJsonObject &exam, const QJsonObject &subject);
    // The subject has a question structure with at least one question on the
    // server; otherwise says why and answers false.
    bool subjectHasStructure(const QJsonObject &subject);
    void handOver(int result, const QStringList &imagePaths, const QJsonObject &subject, const QString &folder,
                  const QSharedPointer<pm::IFeeder> &feeder);
    void removeIntakeFolder(const QString &folder);

    QSharedPointer<pm::TwainFeeder> m_twain;
    bool m_pending = false;
    qint64 m_pendingExamId = 0;
    qint64 m_pendingSubjectId = 0;
    QString m_lastIntakeFolder;
    QStringList m_intakeFolders;
    bool m_starting = false;

    QPushButton *m_btnSaomiaoyi = nullptr;
    QPushButton *m_btnWenjianjia = nullptr;
    QLabel *m_labelScanningIcon = nullptr;
    QComboBox *m_cbxKaoshi = nullptr;
    QComboBox *m_cbxXueke = nullptr;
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
