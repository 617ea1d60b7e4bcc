#pragma once

#include "GuiFixture.h"

#include <QComboBox>
#include <QTemporaryDir>

class BarcodePrint;
class Korvane;
class QAbstractButton;

namespace labeltest {

// The main window against the stand-in server with the label test data,
// the demo printers (printer list stand-in) and every print job written as a
// PDF file into a scratch folder.
class WizardTest : public korvanetest::GuiFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Logs in, opens the main window and goes to the label section by the
    // home page's button; the exams are loaded.
    BarcodePrint *openWizard(std::unique_ptr<Korvane> &window);

    template <class T>
    T *find(QWidget *root, const char *name)
    {
        T *w = root->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Picks the item with this text, as a user does from the list.
    static bool choose(QComboBox *combo, const QString &text);
    static QStringList items(QComboBox *combo);
    // Step 1 down to the tiles of a school of the single-subject exam.
    bool chooseSchool(BarcodePrint *wizard, const QString &school);
    static void click(QAbstractButton *button);
    // The codes of the label pages of an exported PDF, one label per page.
    static QStringList labelPageCodes(const QString &pdf, const QSizeF &labelMm);

    QTemporaryDir jobs;
};

} // namespace labeltest
