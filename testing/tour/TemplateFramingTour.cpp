// Tour pictures 240 to 249: framing on a generated blank card (the hint of
// the create types, the corner marks found when locating marks are chosen, a
// refused verification frame), the template submitted page and the template
// list node of the main window.
#include "SchemaEditCompletePage.h"
#include "SchemaEditWidget.h"
#include "ScaledPageItem.h"
#include "SchemaList.h"

#include "Korvane.h"
#include "MaskDialog.h"

#include "cards/AssistantCards.h"
#include "cards/FramingCard.h"
#include "TourWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QScrollBar>

#include <functional>
#include <memory>

namespace {

using M = SchemaModel;
using Shoot = std::function<void(const QString &, QWidget *)>;

using tour::waitFor;

// The submitted page as the editor's wizard holds it.
class SubmittedWizard : public StepNavgateWidget
{
public:
    SubmittedWizard()
    {
        addStep(new SchemaEditCompletePage(this));
        resize(832, 590);
    }
    void resetSteps() override {}
    void showPreStep() override {}
    void showNextStep() override {}
    void showStep(int) override {}
    void cancelStep() override {}
};

} // namespace

void tourTemplateFraming(Korvane &window, const Shoot &shoot)
{
    const tallmark::test::FramingCard card = tallmark::test::makeFramingCard(200.0f);
    const QString path = QDir::temp().filePath(QStringLiteral("korvane-tour-framing-card.png"));
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            const std::vector<unsigned char> png = tallmark::test::assist::encodePngBytes(card.page);
            f.write(reinterpret_cast<const char *>(png.data()), qint64(png.size()));
        }
    }
    {
        SchemaEditWidget editor;
        editor.setExamInfo(1001, QStringLiteral("2024年春季学期期中考试"), 100101, QStringLiteral("数学"));
        editor.resize(1167, 644);
        editor.show();
        editor.importImages({path});
        waitFor([&] { return editor.isSceneReady() && editor.currentPageImage(); });
        // The blank card at 100, 50 and 25 per cent: every printed outline
        // whole (zoomed out, the page is drawn from its averaged copy).
        const auto pageDrawn = [&] {
            editor.graphicsView()->viewport()->grab();
            for (QGraphicsItem *item : editor.scene()->items())
                if (auto *page = dynamic_cast<ScaledPageItem *>(item))
                    return !page->isReducing();
            return true;
        };
        editor.setCreateType(M::Keguanti);
        const struct
        {
            int zoom;
            const char *name;
        } zooms[] = {{100, "240a-framing-card-at-100"}, {50, "240b-framing-card-at-50"}, {25, "240c-framing-card-at-25"}};
        for (const auto &z : zooms) {
            while (editor.zoomPercent() > z.zoom)
                editor.zoomOut();
            editor.graphicsView()->centerOn(QPointF(card.objective.extent.x, card.objective.extent.y));
            waitFor(pageDrawn);
            shoot(QString::fromLatin1(z.name), &editor);
        }
        // Locating marks: the corner marks of the page are found at once
        // (the whole page at 25 per cent).
        while (editor.zoomPercent() > 25)
            editor.zoomOut();
        editor.setCreateType(M::LocatePoint);
        editor.graphicsView()->horizontalScrollBar()->setValue(0);
        editor.graphicsView()->verticalScrollBar()->setValue(0);
        shoot(QStringLiteral("240-framing-locating-marks-found"), &editor);
        for (int i = 0; i < 2; ++i)
            editor.zoomIn();

        const struct
        {
            int type;
            const char *name;
        } hints[] = {
            {M::Quekao, "241-framing-hint-absence"},      {M::Tiantu, "242-framing-hint-exam-number"},
            {M::Tiaoma, "243-framing-hint-barcode"},      {M::Keguanti, "244-framing-hint-objective"},
            {M::Zhuguanti, "245-framing-hint-subjective"}, {M::Xuanzuoti, "246-framing-hint-optional"},
        };
        for (const auto &h : hints) {
            editor.setCreateType(h.type);
            shoot(QString::fromLatin1(h.name), &editor);
        }
        // A verification frame on a short word is refused.
        editor.setCreateType(M::Yanzhengqu);
        editor.createObject(M::Yanzhengqu, QRectF(card.shortWord.x - 15, card.shortWord.y - 15,
                                                  card.shortWord.width + 30, card.shortWord.height + 30));
        waitFor([&] { return !editor.isPlanningRegions(); });
        tour::pump(350); // the toast springs up
        shoot(QStringLiteral("247-framing-verification-too-small"), &editor);
    }
    QFile::remove(path);

    {
        SubmittedWizard wizard;
        wizard.show();
        shoot(QStringLiteral("248-template-submitted"), &wizard);
    }
    // Dialogs an earlier picture left open would cover the window.
    for (QDialog *dialog : window.findChildren<QDialog *>())
        if (dialog->isVisible())
            dialog->hide();
    for (MaskDialog *mask : window.findChildren<MaskDialog *>())
        if (mask->isVisible())
            mask->hide();
    window.navigate(QStringLiteral("/korvane/schemapage/schemalist"));
    shoot(QStringLiteral("249-template-list-node"), &window);
}
