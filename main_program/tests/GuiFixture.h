#pragma once

#include "AccountRoutes.h"
#include "ExamRoutes.h"
#include "LabelRoutes.h"
#include "ScanRoutes.h"
#include "SecretStore.h"
#include "StandInServer.h"
#include "WorkFolderFakes.h"

#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class Korvane;
class LoginDlg;

namespace korvanetest {

// Keeps remembered passwords in memory (no desktop keyring in tests).
class MemorySecretStore : public SecretStore
{
public:
    bool write(const QString &account, const QString &secret) override;
    bool read(const QString &account, QString &secret) override;
    void remove(const QString &account) override;

private:
    QMap<QString, QString> m_secrets;
};

// The stand-in server with the demo accounts on a free loopback port, a
// scratch program folder (Application.ini pointing at the server) and scratch
// settings, and helpers to log in and open the main window in this process.
class GuiFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes Application.ini and loads the settings again.
    void writeAppIni(const QString &serverUrl, const QString &version = QStringLiteral("1.0.0"));
    // Stored login choices, as a previous run left them.
    void storeLogin(const QString &account, const QString &password, bool remember, bool autoLogin);
    void reloadSettings();

    // A login dialog whose version check has answered (state 2 unless the
    // server is scripted otherwise).
    std::unique_ptr<LoginDlg> openLogin(bool waitForCheck = true);
    // Logs the demo account in and builds the main window, shown.
    std::unique_ptr<Korvane> openMainWindow(const QString &account = QStringLiteral("demo"),
                                            const QString &password = QStringLiteral("demo123"));

    // The demo teacher's main window as a login builds it, shown, with its
    // workspace in workPath (the window's first show opens it on the
    // facade); no login dialog.
    std::unique_ptr<Korvane> openWindowOn(const QString &workPath);

    QString programDir() const { return m_programDir.path(); }

    std::unique_ptr<standin::StandInServer> server;
    std::unique_ptr<standin::AccountRoutes> accounts;
    // The demo exams and the exam-room check (the scan section loads them).
    std::unique_ptr<standin::ExamRoutes> exams;
    std::unique_ptr<standin::ScanRoutes> scanRoutes;
    // The label wizard's exams, schools and classes (its test data).
    std::unique_ptr<standin::LabelRoutes> labels;
    std::shared_ptr<MemorySecretStore> secrets;
    // The main window's drives (one fixed volume of 10 GB in a scratch
    // folder) and folder dialogs (cancel unless scripted).
    std::shared_ptr<FakeStorageProbe> volumes;
    std::shared_ptr<ScriptedFileDialogs> dialogs;
    QTemporaryDir volumeRoot;

private:
    QTemporaryDir m_programDir;
    QTemporaryDir m_configDir;
    QTemporaryDir m_serverData;
};

// The visible toasts over a window, newest last.
QStringList toastTexts(QWidget *window);

// Answers the next message box shown over the window with the button of
// that text (or rejects it when it has none) and records its message.
QTimer *answerBox(QWidget *window, const QString &button = QStringLiteral("确定"), QString *message = nullptr);

// Answers every message box shown over the window with the first of
// `buttons` it has (or closes it) while this lives, and keeps their texts.
struct AnsweringBoxes
{
    explicit AnsweringBoxes(QWidget *window, const QStringList &buttons = {QStringLiteral("确定")});
    QTimer timer;
    QStringList texts;
};

// Runs action on the first visible widget of type T under root as soon as one
// appears (polled from the event loop, so it also works inside nested runs).
// The poll belongs to root: when none appears, it goes with root.
template <class T>
QTimer *whenShown(QWidget *root, std::function<void(T *)> action)
{
    auto *timer = new QTimer(root);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, root, action] {
        for (T *candidate : root->findChildren<T *>()) {
            if (candidate->isVisible()) {
                timer->stop();
                timer->deleteLater();
                action(candidate);
                return;
            }
        }
    });
    timer->start();
    return timer;
}

} // namespace korvanetest
