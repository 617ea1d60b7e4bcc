#pragma once

// Calls into a batch engine that are made only where the batch engine
// offers them (a plain batch engine keeps only its number, folder and
// database; the full one also knows its exam, its feeder and reports
// errors with errord).

#include <QSharedPointer>
#include <QString>

namespace pm::batchhooks {

template <typename B, typename E>
auto giveExamEngine(B *batch, const QSharedPointer<E> &exam, int) -> decltype(batch->setExamEngine(exam), void())
{
    batch->setExamEngine(exam);
}
template <typename B, typename E>
void giveExamEngine(B *, const QSharedPointer<E> &, long)
{
}

// True when the batch took the feeder.
template <typename B, typename F>
auto giveFeeder(B *batch, const QSharedPointer<F> &feeder, int) -> decltype(batch->B::setFeeder(feeder), bool())
{
    batch->B::setFeeder(feeder);
    return true;
}
template <typename B, typename F>
bool giveFeeder(B *, const QSharedPointer<F> &, long)
{
    return false;
}

template <typename B>
auto emitErrord(B *batch, int code, const QString &msg, int) -> decltype(batch->errord(code, msg), void())
{
    emit batch->errord(code, msg);
}
template <typename B>
void emitErrord(B *, int, const QString &, long)
{
}

} // namespace pm::batchhooks
