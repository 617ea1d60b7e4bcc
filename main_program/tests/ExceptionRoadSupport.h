#pragma once

// A real recognised batch for the exception pages: a scratch workspace opened
// through pm::EnginePublic, the stand-in server's scanning demo exam (own card,
// students by student number), and sheets drawn by the card generators with
// known exception kinds, imported through the folder feeder and recognised by
// the real engines.

#include "GuiFixture.h"

#include "owncard/OwnCardSheets.h"

#include <QSharedPointer>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

class CardTemplateManualMatchWidget;
class ExHandleKaohaoError;
class ExHandlePage;
class QPushButton;
class ScanPage;
class ScanResultPage;

namespace pm {
class BatchEngine;
class ExamDao;
class ExamEngine;
}

namespace korvanetest {

// The demo own card's sheets, drawn for any student number.
class DemoSheets
{
public:
    DemoSheets();
    ~DemoSheets();
    int sides() const;
    // One side of a student's sheet; marks false leaves the locate and code
    // marks out (the page content is still printed), so the automatic
    // match fails while a template laid by hand still reads it.
    // A non-empty subjectCode prints another subject's code.
    tallmark::test::owncard::Sheet side(const QString &number, int surfacePosition, bool absent = false,
                                        bool marks = true, const std::string &subjectCode = {}) const;

    // The sheet with the marks that tell its side painted over (the locate
    // marks stay): the page is not read, whichever side is named.
    void coverSideCode(tallmark::test::owncard::Sheet &sheet, int surfacePosition) const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// Types part of a student's name into the editor's name field and picks the
// student from the completer's list, as the user does.
void chooseStudentByName(ExHandleKaohaoError *editor, const QString &name);

// With the mask laid over a sheet's 150 dpi scan: zooms the scan to the
// template's size and drags the template with the mouse until it covers the
// printed page, as the user does. Answers how far off the page (scene
// pixels, the larger of two far corners) the template is left.
double layTemplateOverSheet(CardTemplateManualMatchWidget *area, const tallmark::test::owncard::Sheet &sheet);

// Clicks the page's list row of a paper and waits until the editor shows it.
void openPaperFromList(ExHandlePage *page, int paperId);

// The scan section with a batch on its result page, as the user finds it
// after a run: "立刻处理" (handle) and "点击上传" (submit) at hand.
struct ScanSectionOnBatch
{
    explicit ScanSectionOnBatch(const QSharedPointer<pm::BatchEngine> &batch);
    ~ScanSectionOnBatch();
    // "立刻处理": the exception page comes to the front with a surface shown.
    ExHandlePage *openExceptions();
    // The exception page's "返回": the result page comes back.
    void backToResult();

    std::unique_ptr<ScanPage> scan;
    ScanResultPage *result = nullptr;
    QPushButton *handle = nullptr;
    QPushButton *submit = nullptr;
};

class ExceptionRoadFixture : public GuiFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The source folder's next file, a JPEG or of the format the suffix names.
    void write(const cv::Mat &image, const char *suffix = "jpg");
    // Every side of a student's sheet.
    void paper(const QString &number, bool absent = false);
    // Every side of a student's sheet of another subject (its code differs).
    void otherSubjectPaper(const QString &number);
    // Imports the source folder as a new batch of the exam and waits until
    // the run has ended and the exam's models hold its surfaces.
    void importBatch();

    // The number a demo roster student is found by (drawn on the sheet).
    static QString studentNumber(int position);
    static QString studentName(int position);

    QVariant scalar(const QString &sql) const;
    int surfaceOfFile(int fileNumber) const;

    QTemporaryDir work;
    QTemporaryDir source;
    int files = 0;
    DemoSheets sheets;
    QSharedPointer<pm::ExamEngine> exam;
    QSharedPointer<pm::BatchEngine> batch;
};

} // namespace korvanetest
