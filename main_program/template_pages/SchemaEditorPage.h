#pragma once

#include "Navigatable.h"
#include "SaveImage.h"
#include "StepNavgateWidget.h"

#include <QPointer>

class QFrame;
class QPushButton;
class QSpacerItem;
class QStackedWidget;
class QVBoxLayout;
class SchemaEditCompletePage;
class SchemaEditPage;
class SchemaImportPage;

// The template editor: a wizard at "/korvane/schemapage/schemaeditorpage"
// whose steps are the image import, the framing on the page images and the
// completion page, under a green step bar ("1 导入题卡模板", "2 框选题卡").
// In the framing step the bar floats over the canvas and folds away.
// Routes: ("open", exam id, exam name, exam-subject id, subject name) edits a
// server template; ("schemaimport", exam id, exam-subject id) restarts the
// import with that exam subject chosen; anything else starts over.
class SchemaEditorPage : public StepNavgateWidget, public ParentNavigatableBase, public Leaveable
{
    Q_OBJECT
public:
    explicit SchemaEditorPage(QWidget *parent = nullptr);
    ~SchemaEditorPage() override;

    using ParentNavigatableBase::navigate;
    void activate(const QVariantList &params) override;

    void resetSteps() override;
    void showPreStep() override;
    void showNextStep() override;
    void showStep(int index) override;
    void cancelStep() override;

    bool canLeave() override;
    void onLeave() override;
    void onEnter() override;

    void updateNavBar(bool editStep, bool expanded);
    void openSchema(qint64 examID, const QString &examName, qint64 examSubjectID, const QString &courseName);
    void readyImportSchema(qint64 examID, qint64 examSubjectID);

    QStackedWidget *stack() const { return m_stack; }
    SchemaImportPage *importPage() const { return m_importPage; }
    SchemaEditPage *editPage() const { return m_editPage; }
    SchemaEditCompletePage *completePage() const { return m_completePage; }
    QWidget *navBar() const { return m_widgetNav; }
    QWidget *navContainer() const { return m_widgetNavContainer; }
    QWidget *navCtrl() const { return m_widgetNavCtrl; }
    QPushButton *navToggle() const { return m_btnNavCtrl; }
    // The stack's pass-through effect ("stackedWidget"); the stack owns it.
    SaveImage *saveImage() const { return m_saveImage; }

private:
    void buildForm();
    // Marks step 1 or 2 in the bar (both number and name); other steps mark none.
    void markStep(int step);
    void relayout();

    QWidget *m_widgetContent = nullptr;
    QVBoxLayout *m_layoutNav = nullptr;
    QVBoxLayout *m_layoutContent = nullptr;
    QWidget *m_widgetNav = nullptr;
    QWidget *m_widgetNavContainer = nullptr;
    QWidget *m_widgetNavCtrl = nullptr;
    QPushButton *m_pushButtonStep1 = nullptr;
    QPushButton *m_pushButtonStep1Name = nullptr;
    QPushButton *m_pushButtonStep2 = nullptr;
    QPushButton *m_pushButtonStep2Name = nullptr;
    QFrame *m_lineStep12 = nullptr;
    QPushButton *m_btnNavCtrl = nullptr;
    QSpacerItem *m_contentSpacer = nullptr;
    QStackedWidget *m_stack = nullptr;
    SchemaImportPage *m_importPage = nullptr;
    SchemaEditPage *m_editPage = nullptr;
    SchemaEditCompletePage *m_completePage = nullptr;
    QPointer<SaveImage> m_saveImage;
};
