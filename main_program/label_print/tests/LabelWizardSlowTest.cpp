// The label wizard against a slow server (tests of more than 10 s).
#include "WizardTestSupport.h"

#include "BarcodePrint.h"
#include "BarcodePrintPage.h"
#include "ClassStudentView.h"
#include "Korvane.h"
#include "SelectStudent.h"

namespace {

using LabelWizardSlowTest = labeltest::WizardTest;

// The class list may take its time: 20 s is still within the request's 30 s.
TEST_F(LabelWizardSlowTest, SlowClassListStillArrives)
{
    std::unique_ptr<Korvane> window;
    BarcodePrint *wizard = openWizard(window);
    labels->script(QStringLiteral("classes"), {standin::LabelRoutes::Answer::Normal, 20000, 1});
    ASSERT_TRUE(chooseSchool(wizard, QString::fromUtf8(standin::demo::kLabelSchoolName)));
    EXPECT_EQ(wizard->selectStudentStep()->classView()->tiles().size(), 3);
}

} // namespace
