#pragma once

#include "StandInServer.h"

#include <memory>

namespace standin {

// The exam-room check made before a scan starts:
//   GET /korvane-api/korvane/examroom/<examSubjectID>
// answers {"status": true} unless told otherwise. Control route:
//   GET /test/examroom-answer?answer=ok|refused|not-json[&errmsg=text]
class ExamRoomRoutes
{
public:
    enum class Answer { Ok, Refused, NotJson };

    static constexpr const char *kPath = "/korvane-api/korvane/examroom/";

    explicit ExamRoomRoutes(StandInServer &server);
    ~ExamRoomRoutes();

    void setAnswer(Answer answer, const QString &errmsg = QString());
    // Exam-subject ids asked for, oldest first.
    QStringList asked() const;

    struct State;

private:
    std::shared_ptr<State> d;
};

// Installs the routes for the life of the program (the server program's use).
void installExamRoomRoutes(StandInServer &server);

} // namespace standin
