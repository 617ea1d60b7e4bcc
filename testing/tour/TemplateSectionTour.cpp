#include "TemplateSectionTour.h"

#include "FileDialogs.h"
#include "ImportProgressDlg.h"
#include "Korvane.h"
#include "SchemaEditorPage.h"
#include "SchemaImportPage.h"
#include "SchemaPage.h"

#include "feeders/ManualFeeder.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

void pump(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool waitFor(const std::function<bool()> &done, int ms = 15000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Folder dialogs answered from a list (a native dialog cannot be answered here).
class AnsweringDialogs : public FileDialogs
{
public:
    QString existingDirectory(QWidget *, const QString &, const QString &) override
    {
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QStringList answers;
};

// The intake dialog fed by hand: `images` arrive, then the feed ends when
// `finish` is set.
ImportProgressDlg *intake(Korvane &window, int images, bool finish)
{
    auto feeder = QSharedPointer<tallmark::test::ManualFeeder>::create();
    auto *dialog = new ImportProgressDlg(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->startFeeder(feeder);
    dialog->execAsyn();
    for (int i = 1; i <= images; ++i)
        emit feeder->imgReady(i, QStringLiteral("/tmp/card-%1.png").arg(i));
    if (finish)
        feeder->finish();
    pump(100);
    return dialog;
}

} // namespace

void tourTemplateSection(Korvane &window, const QString &scratch,
                         const std::function<void(const QString &, QWidget *)> &shoot)
{
    auto dialogs = std::make_shared<AnsweringDialogs>();
    FileDialogs::setInstance(dialogs);
    const QString images = scratch + QStringLiteral("/template-images");
    QDir().mkpath(images);

    window.navigate(QStringLiteral("/korvane/schemapage"));
    SchemaPage *section = window.schemaPage();
    SchemaImportPage *import = section->editorPage()->importPage();
    auto *kaoshi = import->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    waitFor([&] { return kaoshi->count() > 1; });
    waitFor([&] { return import->findChild<QComboBox *>(QStringLiteral("cbxScanner"))->count() > 0; }, 5000);
    kaoshi->setCurrentIndex(kaoshi->findText(QStringLiteral("九年级期末联考")));
    shoot(QStringLiteral("250-template-import-scanner"), &window);

    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnWenjianjia")), Qt::LeftButton);
    dialogs->answers << images;
    QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);
    shoot(QStringLiteral("251-template-import-folder"), &window);
    kaoshi->showPopup();
    pump(200);
    if (QWidget *popup = kaoshi->view()->parentWidget())
        shoot(QStringLiteral("252-template-exam-list"), popup);
    kaoshi->hidePopup();

    ImportProgressDlg *receiving = intake(window, 2, false);
    shoot(QStringLiteral("253-template-intake-receiving"), &window);
    receiving->done(0);
    ImportProgressDlg *complete = intake(window, 3, true);
    shoot(QStringLiteral("254-template-intake-complete"), &window);
    complete->done(0);
    ImportProgressDlg *none = intake(window, 0, true);
    shoot(QStringLiteral("255-template-intake-no-card"), &window);
    none->done(0);
    pump(50);

    FileDialogs::setInstance(nullptr);
    window.navigate(QStringLiteral("/korvane/homepage"));
}
