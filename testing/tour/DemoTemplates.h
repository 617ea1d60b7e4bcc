#pragma once

// The template tours' server side: the template list's demo records and the
// demo page images in the stand-in's storage.

#include "DQLaunchContext.h"
#include "DemoData.h"
#include "ExamRoutes.h"
#include "ObjectStorage.h"
#include "StandInServer.h"

#include <QString>

namespace tour {

// Puts the demo records and page images in place and points the program's
// storage address at the stand-in for as long as it lives.
class DemoTemplates
{
public:
    DemoTemplates(standin::StandInServer &server, standin::ExamRoutes &exams)
    {
        standin::ExamDataSet data = exams.data();
        const standin::ExamDataSet withImages = standin::demo::makeDemoData(server.options().dataDir);
        const QString subject = QString::fromLatin1(standin::demo::kThirdCardSubjectId);
        data.paperStructs.insert(subject, withImages.paperStructs.value(subject));
        standin::demo::addTemplateListDemo(data);
        exams.setData(data);
        standin::ObjectStorage::install(server);
        DQLaunchContext::GetInstance()->GetObjectStorage(m_savedStorage);
        DQLaunchContext::GetInstance()->SetObjectStorage(server.baseUrl() + QStringLiteral("/storage"));
    }
    ~DemoTemplates() { DQLaunchContext::GetInstance()->SetObjectStorage(m_savedStorage); }
    DemoTemplates(const DemoTemplates &) = delete;
    DemoTemplates &operator=(const DemoTemplates &) = delete;

private:
    QString m_savedStorage;
};

} // namespace tour
