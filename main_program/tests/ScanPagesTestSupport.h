#pragma once

#include "ScanStatusRoutes.h"
#include "UploadTestSupport.h"

#include <QWidget>

// A workspace opened by the real workspace engine (with its upload manager),
// registered for the scan pages, the stand-in server with the export route,
// and a shown window to put the pages and dialogs in.
class ScanPagesFixture : public uploadtest::UploadFixture
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The roster's students in the exam database (upload state and uploader
    // included) and the subject's id type and arrangement.
    void addRoster(const QSharedPointer<pm::ExamDao> &dao, const QList<standin::demo::RosterStudent> &students);
    void setBaseInfo(const QSharedPointer<pm::ExamDao> &dao, int studentIdType, int arrangement);

    static standin::ExportRoutes *exportRoutes;
    QWidget window;
};
