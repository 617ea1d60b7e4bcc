#pragma once

#include "StandInServer.h"

#include <functional>
#include <memory>

namespace standin {

// A paper result as the result endpoint received it.
struct PostedResult
{
    enum Answer { Accepted, Refused, Stale, StatusAsText, NotJson, ServerError, Empty };

    QByteArray body;   // the form body as sent
    QueryItems items;  // its decoded items
    Answer answer = Accepted;
    int delayMs = 0;
    // A post of a result already accepted (the same "resultKey"), answered
    // as accepted and kept out of the record.
    bool repeat = false;

    QString value(const QString &name) const;
    // The "examinationNum" of the posted result JSON (empty when unreadable).
    QString examinationNum() const;
};

// The result endpoint "/korvane-api/korvane/handleResultList". The server
// checks the signature before the endpoint sees a post (a bad one is answered
// 403 and never reaches it). Every post that reaches it is recorded with the
// answer it got. Answers:
//   Accepted      {"status":true,...}
//   Refused       {"status":false,"errcode":"KS-10",...}
//   Stale         {"status":false,"errcode":"KS-15",...}
//   StatusAsText  {"status":"true"}
//   NotJson       a 200 body that is not JSON
//   ServerError   HTTP 500 with a JSON body
//   Empty         a 200 with an empty body
// Any answer may be delayed (delayMs) to play a slow server; a delayed
// answer is recorded when the post arrives, before the answer goes out.
// A post whose "resultKey" names a result already accepted is a repeat (the
// client died before it recorded the answer): it is answered as accepted
// and does not count as a second result.
// With a record file (keepRecordIn) every post is written to it before it is
// answered, and a server started again on the same file goes on with the
// record it had: the platform keeps what it accepted across its restarts.
class ResultEndpoint
{
public:
    static constexpr const char *kPath = "/korvane-api/korvane/handleResultList";

    struct Script
    {
        PostedResult::Answer answer = PostedResult::Accepted;
        int delayMs = 0;
    };
    // Picks the answer of one post; index counts the posts from 0.
    using Scripter = std::function<Script(const PostedResult &post, int index)>;

    explicit ResultEndpoint(StandInServer &server);
    ~ResultEndpoint();

    void setAnswer(PostedResult::Answer answer, int delayMs = 0);
    void setScript(Scripter scripter);

    // Called, on the server's thread, with every post answered Accepted that
    // is not a repeat (after it was recorded): what the platform does with a
    // stored result.
    using Listener = std::function<void(const PostedResult &post)>;
    void addAcceptedListener(Listener listener);

    // Reads the posts an earlier run wrote to the file (one JSON object a
    // line; a line cut short by a kill is passed over), hands the accepted
    // ones that are not repeats to the listeners as if they had just come,
    // and from then on appends every post to the file before it is answered.
    // False when the file cannot be opened for appending.
    bool keepRecordIn(const QString &file);
    // The posts a record file holds, repeats included, oldest first.
    static QList<PostedResult> readRecordFile(const QString &file);

    // Every post, repeats included, oldest first.
    QList<PostedResult> posted() const;
    int postCount() const;
    // The server's record: the posts that are not repeats.
    QList<PostedResult> record() const;
    int repeatCount() const;
    // How often the paper of this examination number was accepted.
    int acceptedCount(const QString &examinationNum) const;
    // Forgets every post (and empties the record file).
    void clear();

    // Routes for scripting a server run from outside the process:
    //   GET /test/result-answer?answer=<name>&ms=<delay>
    //   GET /test/results   (the recorded posts as JSON)
    void installControlRoutes(StandInServer &server);

    static bool answerFromName(const QString &name, PostedResult::Answer &answer);
    static QString answerName(PostedResult::Answer answer);

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace standin
