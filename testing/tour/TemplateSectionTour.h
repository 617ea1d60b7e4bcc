#pragma once

#include <QString>

#include <functional>

class Korvane;
namespace standin {
class ExamRoutes;
}
class QWidget;

// Pictures 250 to 269: the template section's road of a new template in the
// main window with demo data: the import page with both sources and the exam
// list, the intake dialog's three pages, the edit step with its page panel,
// tools, red marks and tip, the submit confirmation, the leave question and
// the completion page.
void tourTemplateSection(Korvane &window, standin::ExamRoutes &exams, const QString &scratch,
                         const std::function<void(const QString &, QWidget *)> &shoot);
