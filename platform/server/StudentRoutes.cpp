/*
 * Serves a student's uploaded surfaces from an in-memory map and fills that map from posted paper
 * results or generated demo sheets. The constructor registers a handler that shares one
 * mutex-guarded state with the public methods, so tests can set data or a scripted answer while
 * requests are being served. An accepted result goes through recordAccepted, which finds the
 * student in the roster, replaces the surfaces and reports the upload to the exam endpoints.
 * Storage object names are kept as they are and become URLs when a request is answered. The demo
 * helpers at the end build matching table rows, image files and upload listings.
 */
#include "StudentRoutes.h"

#include "DemoData.h"
#include "ObjectStorage.h"

#include "cards/OtherLayoutCard.h"
#include "cards/TemplatePages.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardItemModel>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <mutex>

namespace standin {

struct StudentRoutes::State
{
    // Guards the three fields below. It is not recursive, so code holding it must not call take()
    // or a StudentRoutes method that locks.
    mutable std::mutex mutex;
    StudentSurfaceMap data;
    ExamRoutes::Script script;
    bool scripted = false;

    // Uses up one turn of the script and returns a copy of it. With times = 2 the first call
    // leaves 1, the second leaves 0 and clears scripted, and the third gets a default Script. A
    // times of zero or less is not counted down, so such a script stays until it is replaced or
    // reset.
    ExamRoutes::Script take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!scripted)
            return ExamRoutes::Script{};
        ExamRoutes::Script s = script;
        if (script.times > 0 && --script.times == 0)
            scripted = false;
        return s;
    }
};

QString StudentRoutes::path() { return QStringLiteral("/korvane-api/korvane/student"); }

StudentRoutes::StudentRoutes(StandInServer &server) : d(std::make_shared<State>()), m_server(server)
{
    // The handler captures the shared state instead of this, so the state stays alive as long as
    // the server holds the handler, even after this object is destroyed.
    std::shared_ptr<State> state = d;
    server.route(QStringLiteral("GET"), path(), [state](const Request &r) {
        const ExamRoutes::Script s = state->take();
        auto normal = [&] {
            // Walking the items backwards lets the earliest one overwrite the later ones: for
            // norvelID=a&norvelID=b, b is inserted first and then replaced by a.
            QMap<QString, QString> asked; // the first value of each item
            for (auto it = r.query.crbegin(); it != r.query.crend(); ++it)
                asked.insert(it->first, it->second);
            const QString subject = asked.value(QStringLiteral("examSubjectID"));
            const QString student = asked.value(QStringLiteral("norvelID"));
            const QString host = r.headers.value(QStringLiteral("host"));
            QJsonArray result;
            // take() has already released the mutex here, so locking again cannot deadlock. The
            // lock covers the whole loop, which keeps setData or recordUpload from changing the
            // map halfway through a list.
            std::lock_guard<std::mutex> lock(state->mutex);
            for (const StudentSurface &surface : state->data.value(subject).value(student)) {
                const QString url = !surface.url.isEmpty()
                                        ? surface.url
                                        : QStringLiteral("http://%1/storage/%2").arg(host, surface.objectName);
                // The cast to double loses nothing for millisecond timestamps, which are far below
                // 2^53.
                result.append(QJsonObject{{"createDate", double(surface.createDate)},
                                          {"surfaceNum", surface.surfaceNum},
                                          {"paperOringeImageURL", url}});
            }
            return QJsonObject{{"status", true}, {"result", result}};
        };
        Reply reply;
        switch (s.answer) {
        case ExamRoutes::Answer::Normal:
        // Stall has the same body as Normal; its delay comes from s.ms after the switch.
        case ExamRoutes::Answer::Stall:
            reply = Reply::json(normal());
            break;
        case ExamRoutes::Answer::Refused:
            reply = Reply::envelope(false, QJsonValue(), QStringLiteral("请求被拒绝"), QStringLiteral("SCAN-10009"));
            break;
        case ExamRoutes::Answer::StatusText: {
            QJsonObject o = normal();
            // The text "true" replaces the boolean, so a client that checks the type of status
            // sees a difference while the result list stays intact.
            o.insert(QStringLiteral("status"), QStringLiteral("true"));
            reply = Reply::json(o);
            break;
        }
        case ExamRoutes::Answer::NoStatus: {
            QJsonObject o = normal();
            o.remove(QStringLiteral("status"));
            reply = Reply::json(o);
            break;
        }
        case ExamRoutes::Answer::NotJson:
            reply = Reply::text(200, "<html>gateway</html>");
            break;
        case ExamRoutes::Answer::ServerError:
            reply = Reply::envelope(false, QJsonValue(), QStringLiteral("internal error"));
            reply.status = 500;
            break;
        case ExamRoutes::Answer::NotFound:
            reply = Reply::text(404, "not found");
            break;
        case ExamRoutes::Answer::Truncated:
            reply = Reply::json(normal());
            // The length must be taken before the body is cut: a 101-byte body is announced as 101
            // but sends 50.
            reply.declaredLength = reply.body.size();
            reply.body.truncate(reply.body.size() / 2);
            break;
        }
        // The delay is applied after the switch, so it can be combined with whichever answer was
        // chosen.
        if (s.ms > 0)
            reply.stallBeforeMs = s.ms;
        return reply;
    });
}

StudentRoutes::~StudentRoutes() = default;

void StudentRoutes::setData(const StudentSurfaceMap &data)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->data = data;
}

namespace {

// The platform id of the student whose platform id, exam code or student
// number is key, anywhere in a roster tree.
QString norvelIdIn(const QJsonValue &tree, const QString &key)
{
    // Searches depth first and returns the first match; an empty string means not found. An object
    // with a norvelID counts as a student record and is not searched any deeper, while other
    // objects and arrays are just containers.
    if (tree.isArray()) {
        for (const QJsonValue &v : tree.toArray()) {
            const QString found = norvelIdIn(v, key);
            if (!found.isEmpty())
                return found;
        }
    } else if (tree.isObject()) {
        const QJsonObject o = tree.toObject();
        if (o.contains(QStringLiteral("norvelID"))) {
            // A missing or non-string field reads as an empty string and would equal an empty key,
            // so callers must pass a non-empty one.
            for (const char *field : {"norvelID", "examCode", "userCode"})
                if (o.value(QLatin1String(field)).toString() == key)
                    return o.value(QStringLiteral("norvelID")).toString();
            return QString();
        }
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            const QString found = norvelIdIn(it.value(), key);
            if (!found.isEmpty())
                return found;
        }
    }
    return QString();
}

// "norvel-cp@<object name>" as the client writes an uploaded image.
QString objectOf(const QString &url)
{
    const QString prefix = QStringLiteral("norvel-cp@");
    return url.startsWith(prefix) ? url.mid(prefix.size()) : QString();
}

} // namespace

bool StudentRoutes::recordUpload(const PostedResult &post, const ExamDataSet &roster, QString *studentId)
{
    const QString subject = post.value(QStringLiteral("examSubjectID"));
    // Malformed JSON or an empty list falls through this chain as empty values, ending in an empty
    // paper. That gives no key, and the method returns false below.
    const QJsonObject paper = QJsonDocument::fromJson(post.value(QStringLiteral("json")).toUtf8())
                                  .object()
                                  .value(QStringLiteral("ParseResultList"))
                                  .toArray()
                                  .at(0)
                                  .toObject();
    QString key = paper.value(QStringLiteral("norvelIDInfo")).toObject().value(QStringLiteral("norvelID")).toString();
    if (key.isEmpty())
        key = paper.value(QStringLiteral("examinationNumInfo")).toObject().value(QStringLiteral("examinationNum")).toString();
    const QString student = key.isEmpty() ? QString() : norvelIdIn(roster.studentInfo.value(subject), key);
    if (student.isEmpty())
        return false;

    // The surfaces in their order with their side numbers: cards of other
    // layouts list them ("surfaces"), own cards name each page's original
    // image ("onePageImage").
    QList<QPair<QString, int>> images;
    // Collects each object name once, keeping its first position and its smallest side number: the
    // same image posted as side 3 and then as side 1 stays one entry with side 1. Empty names,
    // which objectOf gives for URLs without the prefix, are dropped.
    auto add = [&images](const QString &object, int side) {
        if (object.isEmpty())
            return;
        for (auto &image : images)
            if (image.first == object) {
                image.second = std::min(image.second, side);
                return;
            }
        images.append({object, side});
    };
    for (const QJsonValue &v : paper.value(QStringLiteral("surfaces")).toArray()) {
        const QJsonObject s = v.toObject();
        // A surfaceNum that is not a number falls back to the next position, so with two images
        // collected the next one gets 3.
        add(objectOf(s.value(QStringLiteral("imgpath")).toString()), s.value(QStringLiteral("surfaceNum")).toInt(images.size() + 1));
    }
    for (const QJsonValue &v : paper.value(QStringLiteral("onePageImage")).toArray()) {
        const QJsonObject s = v.toObject();
        add(objectOf(s.value(QStringLiteral("orgImageURL")).toString()), s.value(QStringLiteral("pageNum")).toInt(images.size() + 1));
    }
    if (images.isEmpty())
        return false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<StudentSurface> surfaces;
    // The url stays empty so that the handler builds the address from the request's host.
    for (const auto &image : images)
        surfaces.append({now, image.second, image.first, QString()});
    std::lock_guard<std::mutex> lock(d->mutex);
    // Replaces the student's earlier surfaces, so a repeated upload does not add to them.
    d->data[subject].insert(student, surfaces);
    if (studentId)
        *studentId = student;
    return true;
}

void StudentRoutes::recordAccepted(const PostedResult &post, ExamRoutes &exams)
{
    // Whoever the paper's student, the subject has scanned papers now.
    exams.recordScanned(post.value(QStringLiteral("examSubjectID")));
    QString student;
    // The student is marked as submitted when the surfaces were stored. The post's own norvelID is
    // the uploading account, not the paper's student.
    if (recordUpload(post, exams.data(), &student))
        exams.markSubmitted(post.value(QStringLiteral("examSubjectID")), student, post.value(QStringLiteral("norvelID")));
}

StudentSurfaceMap StudentRoutes::data() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->data;
}

void StudentRoutes::script(ExamRoutes::Script script)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->script = script;
    d->scripted = true;
}

void StudentRoutes::resetScript()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->scripted = false;
}

// Filters the server's request record, so it reaches back no further than the requests the server
// still keeps.
QList<Request> StudentRoutes::asked() const
{
    QList<Request> out;
    for (const Request &r : m_server.requests())
        if (r.path == path())
            out.append(r);
    return out;
}

void StudentRoutes::installControlRoutes(StandInServer &server)
{
    std::shared_ptr<State> state = d;
    server.route(QStringLiteral("GET"), QStringLiteral("/test/student-answer"), [state](const Request &r) {
        QMap<QString, QString> items;
        // Here the last value of a repeated item wins, unlike in the student route.
        for (const auto &item : r.query)
            items.insert(item.first, item.second);
        ExamRoutes::Script s;
        if (!ExamRoutes::answerFromName(items.value(QStringLiteral("answer")), s.answer))
            return Reply::text(400, "unknown answer");
        s.ms = items.value(QStringLiteral("ms")).toInt();
        // Without times the script gets -1, which take() does not count down.
        s.times = items.contains(QStringLiteral("times")) ? items.value(QStringLiteral("times")).toInt() : -1;
        std::lock_guard<std::mutex> lock(state->mutex);
        state->script = s;
        state->scripted = true;
        return Reply::text(200, "ok");
    });
}

namespace demo {

void appendStudentRows(QStandardItemModel &model, int count, int uploaded)
{
    const QList<Student> all = demoStudents();
    for (int i = 0; i < count && i < all.size(); ++i) {
        QList<QStandardItem *> cells;
        // Each column needs an item before the indexed writes below, which reach up to column 22.
        for (int c = 0; c < 24; ++c)
            cells.append(new QStandardItem);
        cells[0]->setText(all[i].examCode);
        cells[8]->setText(QStringLiteral("第一实验中学"));
        // Groups of 15: rows 0 to 14 get class 1, rows 15 to 29 class 2.
        cells[11]->setText(QStringLiteral("八年级%1班").arg(i / 15 + 1));
        cells[12]->setText(all[i].name);
        cells[15]->setText(all[i].norvelID);
        cells[19]->setText(QStringLiteral("第%1考场").arg(i / 15 + 1));
        // Stored as an integer, not as text, so readers of the display role get a number.
        cells[22]->setData(i < uploaded ? 1 : 0, Qt::DisplayRole);
        model.appendRow(cells);
    }
}

StudentSurfaceMap makeUploadedStudents(const QString &dataDir, ExamDataSet *data, int students, float dpi)
{
    using namespace tallmark::test;
    StudentSurfaceMap map;
    const QString subject = QString::fromLatin1(kThirdCardSubjectId);
    const QList<Student> all = demoStudents();
    QJsonArray uploaded;
    const qint64 firstUpload = 1717200000000; // 2024-06-01 00:00 UTC
    for (int i = 0; i < students && i < all.size(); ++i) {
        const Student &st = all.at(i);
        ReferenceCardOptions options;
        options.dpi = dpi;
        options.examColumns.clear();
        for (const QChar c : st.examCode.right(10))
            options.examColumns.push_back(std::string(1, c.toLatin1()));
        const cv::Mat front = renderOtherLayoutCard(referenceCard(options));
        // The back: the same sheet turned over, its number written at the top.
        cv::Mat back;
        cv::rotate(front, back, cv::ROTATE_180);
        cv::putText(back, st.examCode.toStdString(), cv::Point(back.cols / 10, back.rows / 12),
                    cv::FONT_HERSHEY_SIMPLEX, dpi / 100.0, cv::Scalar(0, 0, 0), 2);
        QList<StudentSurface> surfaces;
        int number = 1;
        for (const cv::Mat *sheet : std::initializer_list<const cv::Mat *>{&front, &back}) {
            const QString name = QStringLiteral("paper/%1/%2_%3.png").arg(subject, st.norvelID).arg(number);
            // With an empty dataDir no files are written, but the surfaces are still listed.
            if (!dataDir.isEmpty()) {
                const std::vector<unsigned char> png = encodePng(*sheet);
                const QString file = ObjectStorage::filePath(dataDir, name);
                // QSaveFile does not create missing directories, and the file appears under its
                // final name once commit() succeeds.
                QDir().mkpath(QFileInfo(file).absolutePath());
                QSaveFile out(file);
                if (out.open(QIODevice::WriteOnly)) {
                    out.write(reinterpret_cast<const char *>(png.data()), qint64(png.size()));
                    out.commit();
                }
            }
            // Times are fixed by position: student index 1, surface 2 gets firstUpload + 60000 +
            // 2000 ms.
            surfaces.append({firstUpload + qint64(i) * 60000 + number * 1000, number, name, QString()});
            ++number;
        }
        map[subject].insert(st.norvelID, surfaces);
        uploaded.append(QJsonObject{{"norvelID", st.norvelID}, {"creator", QStringLiteral("demo")}});
    }
    if (data) {
        // Edits a copy of the subject's existing answer and puts it back, so its other fields
        // survive while studentList is replaced.
        QJsonObject submitted = data->submitted.value(subject);
        submitted.insert(QStringLiteral("studentList"), uploaded);
        data->submitted.insert(subject, submitted);
    }
    return map;
}

} // namespace demo

} // namespace standin
