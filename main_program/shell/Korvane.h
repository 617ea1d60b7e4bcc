#pragma once

#include "Navigatable.h"
#include "ShadowWindow.h"

#include <QJsonObject>

#include <functional>
#include <memory>

class BarcodePrintPage;
class CCustomMenu;
class HomePage;
class QAction;
class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;
class ScanPage;
class SchemaPage;
namespace platform {
class StorageProbe;
}

// The main window and root "/korvane" of the page tree: the home, template,
// barcode and scan sections in one page stack, under a header with the
// signed-in account and its menu.
class Korvane : public ShadowWidget, public ParentNavigatableBase, public Leaveable
{
    Q_OBJECT
public:
    explicit Korvane(QJsonObject loginResult, QWidget *parent = nullptr);
    ~Korvane() override;

    // The main window while it exists, else null.
    static Korvane *instance();

    using ParentNavigatableBase::navigate;
    // Makes the section the route leads into when it is not there yet, then
    // routes.
    bool navigate(const QString &route, const QVariantList &params) override;
    void showChild(Navigatable *child, const QVariantList &params) override;
    bool canLeave() override;
    void onLeave() override;
    void onEnter() override;

    // Places a window in the middle of the available area of the screen that
    // holds its centre; a window whose centre is on no screen stays.
    static void centreOnScreen(QWidget *window);

    // Whether "切换账号" asked for a new run of the program once this one ends.
    static bool restartRequested();
    static void clearRestartRequest();

    QStackedWidget *pages() const { return m_stackedWidget; }
    HomePage *homePage() const { return m_homePage; }
    // The sections: made one per pass of the event loop after the window,
    // or each by the first call that needs it.
    SchemaPage *schemaPage();
    BarcodePrintPage *barcodePrintPage();
    ScanPage *scanPage();
    QToolButton *accountButton() const { return m_btnPersonInfo; }
    QLabel *headImageLabel() const { return m_labelPersonInfo; }
    CCustomMenu *accountMenu() const { return m_menu; }
    QAction *switchAccountAction() const { return m_actionExit; }

    // Where the drives for the default work folder come from; the machine's
    // own volumes unless a test put its own probe in place (null: back to
    // the machine's).
    static void setStorageProbe(std::shared_ptr<platform::StorageProbe> probe);
    // The clock check interval of windows built from now on (120000 ms by
    // default; values below 1 give the default).
    static void setTimeCheckIntervalForNewWindows(int ms);
    static constexpr int kTimeCheckIntervalMs = 120000;
    // The largest difference from the time service that passes.
    static constexpr qint64 kAllowedClockDifferenceMs = 120000;
    // The local clock, milliseconds since the epoch; the system clock by default.
    void setClock(std::function<qint64()> clock);

    // Settles the work folder and opens the account's workspace; runs once,
    // at the first show.
    void chooseDefaultWorkPath();
    // Asks the user for a work folder and opens the account's workspace there.
    void selectWorkPath();
    // The account's workspace under the work folder root could not be opened
    // because its disk is full: a box names the full disk and what to do.
    // Its "重试" opens the workspace again, and keeps root as the work folder
    // once it opened; "关闭" leaves it (the scan page opens it again when it
    // is entered).
    void showWorkspaceOnFullDisk(const QString &root);

    // A change the user asked for that a full disk refused. notStored names
    // the change and what to do once the disk has room ("本页没有删除。请清理
    // 该磁盘的空间后再次点击“删除本页”。"). While the box of the full disk is
    // open over the window (raised by the change's own write, or not closed
    // yet) the box says it in place of its general advice, and true is
    // answered; false when the box is not open: the caller tells it then.
    static bool tellInDiskFullNotice(QWidget *window, const QString &notStored);
    // The same, told in a toast over the window when the box is not open.
    static void tellNotStoredOnFullDisk(QWidget *window, const QString &notStored);
    // What a change a full disk refused says without the box.
    static QString notStoredOnFullDiskText(const QString &notStored);

signals:
    // The account is being switched: the program's event loop is to end.
    void switchAccountRequested();
    // The head image was replaced by the downloaded one.
    void headImageLoaded();
    // A stale-data notice was answered: the exam's stale papers were deleted
    // (deleted false when the deletion failed) and its checks resumed.
    void staleDataCleared(QString scanExamId, bool deleted);

public slots:
    void onActionExit_triggered();
    void loadRemoteHeadImage();
    void startSystemTimeCheckTask();
    void checkSystemTime(QTimer *timer);
    // The exam engines' notices that scanned data no longer fits the
    // server's template or student list: a box tells the user, and once it
    // is closed the stale data is deleted and the exam's checks resume.
    void OnDetectedDiffStudentMatchTypePaper(QString scanExamId);
    void OnDetectedDiffVersionSchemaPaper(QString scanExamId);
    void OnDetectedDeletedSchemaPaper(QString scanExamId);
    void OnDetectedStudentDeletedPaper(QString scanExamId);
    // A local database took no write for a full disk: a box says so, once
    // while the disk stays full (the uploads of submitted papers wait
    // meanwhile and go on by themselves once it has room; what was not
    // stored, a submit among them, is done again by the user). A change the
    // user asked for that the full disk refused is named in it
    // (tellInDiskFullNotice).
    void showDiskFullNotice(QString database, QString error);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    enum class StaleKind { DeletedSchema, DiffVersionSchema, DiffStudentMatchType, StudentDeleted };
    void showStaleDataNotice(const QString &scanExamId, StaleKind kind);

    // Opens root + separator + login id; reports a failure to the user.
    bool openAccountWorkspace(const QString &root);
    // Makes the next section not made yet and has the one after it made in
    // a later pass of the event loop.
    void buildNextSection();
    template <class Section>
    Section *section(Section *&member, const char *objectName);

    bool m_firstShowDone = false;
    int m_timeCheckIntervalMs = kTimeCheckIntervalMs;
    // A check is waiting for the time service, or its warning is open: a
    // further timer that fires meanwhile (the wait runs a nested event loop)
    // starts no second check and no second warning.
    bool m_timeCheckRunning = false;
    bool m_timeWarningOpen = false;
    std::function<qint64()> m_clock;
    QJsonObject m_loginInfo;
    QStackedWidget *m_stackedWidget = nullptr;
    HomePage *m_homePage = nullptr;
    SchemaPage *m_schemaPage = nullptr;
    BarcodePrintPage *m_barcodePrintPage = nullptr;
    ScanPage *m_scanPage = nullptr;
    QToolButton *m_btnPersonInfo = nullptr;
    QLabel *m_labelPersonInfo = nullptr;
    CCustomMenu *m_menu = nullptr;
    QAction *m_actionExit = nullptr;
};
