// The template list node with two plain steps in place of the list and view
// pages: navigation to its path restarts it on the list and reloads the list
// whatever the parameters, the wizard moves between the two steps, and its
// leave check and leave hook are the shown step's.
#include "SchemaList.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class PlainStep : public StepNavgateContentWidget
{
public:
    PlainStep(QString name, QStringList &log, QWidget *parent)
        : StepNavgateContentWidget(parent), m_name(std::move(name)), m_log(log)
    {
        // The step's own way on or back, as its page has one.
        auto *button = new QPushButton(m_name, this);
        button->setObjectName(m_name + QStringLiteral("Button"));
        connect(button, &QPushButton::clicked, this, [this] {
            if (m_name == QLatin1String("list"))
                emit requestNextStep();
            else
                emit requestPreStep();
        });
    }
    bool canLeave() override
    {
        m_log << m_name + QStringLiteral(".canLeave");
        return leavable;
    }
    void onLeave() override { m_log << m_name + QStringLiteral(".leave"); }
    void onEnter() override { m_log << m_name + QStringLiteral(".enter"); }

    bool leavable = true;

private:
    QString m_name;
    QStringList &m_log;
};

struct Node
{
    QStringList log;
    QList<PlainStep *> made;
    std::unique_ptr<SchemaList> list;

    Node()
    {
        list = std::make_unique<SchemaList>(nullptr, [this](int index, QWidget *parent) {
            auto *step = new PlainStep(index == 0 ? QStringLiteral("list") : QStringLiteral("view"), log, parent);
            made << step;
            return step;
        });
        list->resize(400, 300);
        list->show();
    }
    PlainStep *step(int i) const { return made.at(i); }
    QWidget *shown() const { return list->stackedWidget()->currentWidget(); }
    // From the list to the view, as its view action does.
    void openView()
    {
        list->values().insert(QStringLiteral("examID"), qint64(1001));
        QTest::mouseClick(step(0)->findChild<QPushButton *>(QStringLiteral("listButton")), Qt::LeftButton);
    }
};

} // namespace

TEST(SchemaListNode, OneFactoryMakesBothStepsInOrder)
{
    Node n;
    ASSERT_EQ(n.made.size(), 2);
    EXPECT_EQ(n.list->path(), QStringLiteral("/korvane/schemapage/schemalist"));
    EXPECT_EQ(n.list->objectName(), QStringLiteral("SchemaList"));
    EXPECT_EQ(n.list->stackedWidget()->indexOf(n.step(0)), 0);
    EXPECT_EQ(n.list->stackedWidget()->indexOf(n.step(1)), 1);
    EXPECT_EQ(n.list->steps(), (QList<StepNavgateContentWidget *>{n.step(0), n.step(1)}));
    EXPECT_EQ(n.step(0)->wizard(), n.list.get());
    EXPECT_TRUE(static_cast<ParentNavigatableBase *>(n.list.get())->children().isEmpty());
}

TEST(SchemaListNode, StepsMoveByTheirRequests)
{
    Node n;
    n.list->restart();
    n.log.clear();
    n.openView();
    EXPECT_EQ(n.shown(), n.step(1));
    EXPECT_EQ(n.list->currentStep(), 1);
    EXPECT_EQ(n.log, (QStringList{"list.leave", "view.enter"}));
    // The view reads what the list stored.
    EXPECT_EQ(n.step(1)->wizardValues().value(QStringLiteral("examID")).toLongLong(), 1001);
    n.log.clear();
    QTest::mouseClick(n.step(1)->findChild<QPushButton *>(QStringLiteral("viewButton")), Qt::LeftButton);
    EXPECT_EQ(n.shown(), n.step(0));
    EXPECT_EQ(n.list->currentStep(), 0);
    EXPECT_EQ(n.log, (QStringList{"view.leave", "list.enter"}));
}

TEST(SchemaListNode, NavigationRestartsOnTheListAndReloadsItWhateverTheParameters)
{
    struct Case
    {
        const char *route;
        QVariantList params;
        bool taken;
    } cases[] = {
        {"/korvane/schemapage/schemalist", {}, true},
        {"/korvane/schemapage/schemalist", {QStringLiteral("open"), 1001, QStringLiteral("x"), 100101, QStringLiteral("y")}, true},
        {"/korvane/schemapage/schemalist/more", {1}, true},
        {"/korvane/schemapage/SchemaList", {}, false},
        {"/korvane/schemapage", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.route);
        Node n;
        n.list->restart();
        n.openView();
        ASSERT_EQ(n.shown(), n.step(1));
        n.log.clear();
        EXPECT_EQ(n.list->navigate(QString::fromLatin1(c.route), c.params), c.taken);
        if (c.taken) {
            EXPECT_EQ(n.shown(), n.step(0));
            EXPECT_EQ(n.list->currentStep(), 0);
            // The list reloads; the view shown before is not asked to leave.
            EXPECT_EQ(n.log, QStringList{"list.enter"});
        } else {
            EXPECT_EQ(n.shown(), n.step(1));
            EXPECT_TRUE(n.log.isEmpty());
        }
    }
}

TEST(SchemaListNode, ShowStepHooks)
{
    Node n;
    n.list->restart();
    struct Case
    {
        int step;
        int shown;
    } cases[] = {{1, 1}, {2, 1}, {-1, 1}, {0, 0}, {2, 0}, {1, 1}};
    for (const Case &c : cases) {
        n.list->showStep(c.step);
        EXPECT_EQ(n.shown(), n.step(c.shown)) << c.step;
    }
    // The previous-step hook goes back only from beyond the first step, the
    // next-step hook goes on only from the first.
    n.list->goToStep(1);
    n.list->showNextStep();
    EXPECT_EQ(n.shown(), n.step(1));
    n.list->showPreStep();
    EXPECT_EQ(n.shown(), n.step(0));
    n.list->goToStep(0);
    n.list->showPreStep();
    EXPECT_EQ(n.shown(), n.step(0));
    n.list->showNextStep();
    EXPECT_EQ(n.shown(), n.step(1));
    n.log.clear();
    n.list->cancelStep();
    EXPECT_TRUE(n.log.isEmpty());
}

TEST(SchemaListNode, LeaveCheckAndLeaveHookAreTheShownSteps)
{
    Node n;
    n.list->restart();
    n.step(0)->leavable = true;
    n.step(1)->leavable = false;
    n.log.clear();
    EXPECT_TRUE(n.list->canLeave());
    n.list->onLeave();
    EXPECT_EQ(n.log, (QStringList{"list.canLeave", "list.leave"}));
    n.openView();
    n.log.clear();
    EXPECT_FALSE(n.list->canLeave());
    n.list->onLeave();
    EXPECT_EQ(n.log, (QStringList{"view.canLeave", "view.leave"}));
}
