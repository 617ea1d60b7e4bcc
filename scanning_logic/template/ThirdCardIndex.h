#pragma once

// The question index of a template of another layout: the template's questions
// tied to its elements and pages. Records are owned by the maps of the
// template (ThirdCardSchema); every cross reference is a plain pointer that is
// valid as long as that template lives.

#include <QList>
#include <QString>
#include <QtGlobal>

namespace pm {

struct ThirdCardSubjectiveArea;
struct ThirdCardAnswerGroup;
struct ThirdCardObjectiveItem;
struct ThirdCardVirtualQuestion;
struct ThirdCardSurface;

struct ThirdCardQuestion
{
    int virtualMcsn = 0;
    int mcsn = 0;
    int sn = 0;
    int subquestionid = 0;
    QString question_code;
    int objective = 0; // 1: answered in subjective areas; any other value: in an objective element
    int optionno = 0;
    int isoption = 0;
    QList<ThirdCardSubjectiveArea *> subjectiveAreas;
    ThirdCardAnswerGroup *answerGroup = nullptr;
    ThirdCardObjectiveItem *objectiveItem = nullptr;
    ThirdCardVirtualQuestion *virtualQuestion = nullptr;
    QList<ThirdCardSurface *> surfaces;
};

// All questions that share one virtualMcsn; its values are those of its
// question with the smallest mcsn.
struct ThirdCardVirtualQuestion
{
    QList<ThirdCardQuestion *> questions; // ascending mcsn
    ThirdCardAnswerGroup *answerGroup = nullptr;
    ThirdCardObjectiveItem *objectiveItem = nullptr;
    QList<ThirdCardSurface *> surfaces;
    int virtualMcsn = 0;
    int objective = 0;
    int isoption = 0;
    int optionno = 0;
};

struct ThirdCardSurface
{
    QList<ThirdCardQuestion *> questions;
    QList<ThirdCardSubjectiveArea *> subjectiveAreas;
    QList<ThirdCardAnswerGroup *> answerGroups;
    QList<ThirdCardVirtualQuestion *> virtualQuestions;
    int surfaceNum = 0;
};

// The key of the k-th question (k from 1) of an objective element. Kept in 64
// bits: an element of 22 or more questions goes past the int range.
inline qint64 objectiveItemKey(int objectId, int position)
{
    return qint64(objectId) + qint64(100000000) * qint64(position);
}

// One question of an objective element.
struct ThirdCardObjectiveItem
{
    ThirdCardQuestion *question = nullptr;
    ThirdCardSurface *surface = nullptr;
    qint64 key = 0;
};

struct ThirdCardSubjectiveArea
{
    QList<ThirdCardQuestion *> questions; // in the order of its "question_mcsns"
    ThirdCardAnswerGroup *answerGroup = nullptr;
    ThirdCardSurface *surface = nullptr;
    int answerAreaNum = 0;
    int objectId = 0;
};

struct ThirdCardOptionalChoice
{
    QList<ThirdCardQuestion *> questions;
    QString name; // "mcsn<n>" or "sn<n>"
};

// One optional-question element; its k-th choice stands for its k-th option.
struct ThirdCardOptionalArea
{
    int objectId = 0;
    ThirdCardSurface *surface = nullptr;
    QList<ThirdCardQuestion *> questions;
    QList<ThirdCardOptionalChoice> choices;
};

// Questions linked through shared virtual questions and subjective areas.
struct ThirdCardAnswerGroup
{
    QList<ThirdCardQuestion *> questions; // in the order they joined
    QList<ThirdCardSubjectiveArea *> subjectiveAreas;
    QList<ThirdCardVirtualQuestion *> virtualQuestions;
    QList<ThirdCardSurface *> surfaces;
    int index = 0; // 1 for the first group formed
};

} // namespace pm
