// Child of the kill test: stores recognised own-card surfaces of one batch,
// a few per drain, until all are stored or it is killed. It queues only the
// surfaces the database does not hold yet, so a restart stores the rest.
//
//   pellmor_result_kill_child <exam.db> <batch folder> <surface count>
//
// Prints "drain <n>" right before each drain and "done" at the end.
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "result/IdAllocator.h"
#include "result/NorvelResultHandler.h"
#include "results/OwnCardSurfaces.h"
#include "template/SchemaBase.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlQuery>

#include <cstdio>

using namespace pm;

namespace {

// Surface id -> duplex sheet, page and student (students repeat, so papers
// of one student meet and are flagged).
QSharedPointer<SurfaceData> makeSurface(int id, const QString &folder)
{
    const int sheet = (id + 1) / 2;
    return tallmark::test::ownCardSurface(id, 1, sheet, id % 2 == 1 ? 1 : 2, QStringLiteral("K%1").arg(sheet % 50), 2,
                                          QDir(folder).filePath(QStringLiteral("%1.jpg").arg(id)));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); // timing lines are noise here
    if (argc != 4)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    auto dao = QSharedPointer<ExamDao>::create();
    if (!dao->open(path))
        return 3;
    QSet<int> stored;
    {
        PM_DB_HELPER(h, dao);
        h.beginTransction();
        QSqlQuery q(h.database());
        for (int i = 0; i < 50; ++i)
            q.exec(QStringLiteral("insert or ignore into student(examineeID, uploadStatus) values('K%1', 0)").arg(i));
        q.exec("insert or ignore into batch(batch_id, batch_status) values(1, 1)");
        h.commit();
        q.exec("select surface_id from student_surface");
        while (q.next())
            stored.insert(q.value(0).toInt());
    }
    auto schema = QSharedPointer<NorvelSchema>::create();
    schema->pageCount = 2;
    schema->templateJson = QStringLiteral("{\"paperID\":\"1\",\"subjectID\":\"2\"}");
    NorvelResultHandler handler(dao);
    handler.setSchema(schema);
    handler.setScanExam("exam", 1);
    handler.setPaperIdGenerator(QSharedPointer<DefaultPaperIdGenerator>::create(dao));
    handler.setWorkspace(folder, QString());

    SurfaceQueue queue;
    for (int id = 1; id <= count; ++id)
        if (!stored.contains(id))
            queue << makeSurface(id, folder);
    int drain = 0;
    while (!queue.isEmpty()) {
        // Six surfaces (three sheets) per drain; the rest waits unparsed.
        for (int i = 0; i < queue.size(); ++i)
            queue[i]->state = i < 6 ? SurfaceData::Parsed : SurfaceData::Queued;
        std::printf("drain %d\n", ++drain);
        std::fflush(stdout);
        handler.handle(queue, false);
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
