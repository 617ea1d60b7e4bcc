/*
 * Gives each label test its own settings folders, scripted file dialogs and a shown window, and
 * puts the process-wide state back afterwards. Polling timers and a recording page painter let
 * tests drive modal dialogs from inside their event loops.
 */
#include "LabelTestSupport.h"

#include "BarcodeLabel.h"

#include "DQLaunchContext.h"

#include <QPainter>
#include <QTimer>

namespace labeltest {

void LabelTest::SetUp()
{
    ASSERT_TRUE(scratch.isValid());
    m_oldProgramDir = qgetenv("TALLMARK_PROGRAM_DIR");
    m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    QDir(scratch.path()).mkpath(QStringLiteral("program"));
    QDir(scratch.path()).mkpath(QStringLiteral("config"));
    qputenv("TALLMARK_PROGRAM_DIR", scratch.filePath(QStringLiteral("program")).toUtf8());
    qputenv("XDG_CONFIG_HOME", scratch.filePath(QStringLiteral("config")).toUtf8());
    // Comes after both variables are set, so the settings load from the scratch folders.
    reloadSettings();
    dialogs = std::make_shared<korvanetest::ScriptedFileDialogs>();
    FileDialogs::setInstance(dialogs);
    window = std::make_unique<QWidget>();
    window->resize(1036, 712);
    window->show();
}

void LabelTest::TearDown()
{
    window.reset();
    FileDialogs::setInstance(nullptr);
    // Dropped while the variables still name the scratch folders.
    DQLaunchContext::DeleteInstance();
    qputenv("TALLMARK_PROGRAM_DIR", m_oldProgramDir);
    qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
}

void LabelTest::reloadSettings()
{
    DQLaunchContext::DeleteInstance();
    DQLaunchContext::GetInstance()->InitializeLanuchContext();
}

void when(std::function<bool()> predicate, std::function<void()> action)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, predicate, action] {
        if (!predicate())
            return;
        // Stopped before the action, which may run a nested event loop where another tick would
        // run it twice.
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}

QImage whiteImage(int width, int height, int dpi)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Dots per inch to dots per metre: 600 / 0.0254 rounds to 23622.
    const int dotsPerMetre = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    image.fill(Qt::white);
    return image;
}

void LabelPages::paint(QPainter *painter, int page)
{
    // Recorded before the range check, so a page outside 1 to codes.size() is listed but draws
    // nothing.
    asked.append(page);
    if (page >= 1 && page <= codes.size())
        drawBarcodeLabel(*painter, labelType, codes.at(page - 1), QStringLiteral("高一(3)班"), QStringLiteral("张三"));
}

} // namespace labeltest
