#pragma once

#include "StandInServer.h"

#include <memory>

namespace standin {

// The public time service the desktop program compares its clock with:
//   GET /timestamp -> {"data":{"t":"<milliseconds since the epoch>"}}
// The answer runs ahead of (or behind) this machine's clock by an offset, and
// can be made malformed, through the control route
//   GET /test/time?offset=<ms>&fixed=<ms>&delay=<ms>&answer=normal|number|badjson|empty
// (missing items keep their value; fixed=0 goes back to the running clock). The same is reachable in-process.
class TimeRoutes
{
public:
    enum class Answer {
        Normal,  // "t" as a decimal string
        Number,  // "t" as a JSON number
        BadJson, // a body that is not JSON
        Empty,   // an empty body
    };

    explicit TimeRoutes(StandInServer &server);

    void setOffsetMs(qint64 offset);
    // Answers this time, whatever the clock says; 0 follows the clock again.
    void setFixedTimeMs(qint64 t);
    void setAnswer(Answer answer);
    // How long the service waits before it answers.
    void setDelayMs(int ms);

    static bool answerFromName(const QString &name, Answer &answer);

private:
    struct State;
    std::shared_ptr<State> d;
};

// Installs the routes with their own state (for the server program).
void installTimeRoutes(StandInServer &server);

} // namespace standin
