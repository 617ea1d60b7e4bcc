#pragma once

#include <QModelIndex>
#include <QString>
#include <QVariantList>
#include <QVector>

class SchemaModel;

// The checks a subjective answer area (type 8) passes before its panel or its
// dialog writes it: its questions must not be answered by an objective area,
// and areas that hang together through shared question numbers must carry
// different answer-area numbers.

// 0 when no objective area (type 7) on any page holds one of the chosen
// numbers; otherwise 2 with "题目[<label>]已存在于第[<page>]页" for the first
// such area in page and region order and the first held number in the chosen
// order. An empty choice gives 2 with "请选择题号". The edited region (any
// cell of its row) never conflicts with itself.
int checkSubjectiveQuestionReuse(const SchemaModel *model, const QModelIndex &edited, const QVariantList &chosen,
                                 QString &message);

// One area met by the numbering walk.
struct AnswerArea
{
    int key = 0;        // n * 1000 + area number; 1000 + number for the edited area
    int surfaceNum = 0; // the page number users see
    QVariantList questions;
    int areaNumber() const { return key % 1000; }
};

// The outcome of the numbering walk: on a conflict, the area number met
// twice, the area already visited with it and the area reached with it.
struct AnswerAreaConflict
{
    bool found = false;
    int areaNumber = 0;
    AnswerArea visited;
    AnswerArea reached;
};

// Walks from the chosen numbers through every objective or subjective area
// (types 7 and 8) that shares a question number with an area already met,
// directly or through others. The edited area takes part with the chosen
// numbers and `areaNumber`, the others with their stored numbers and answer
// area numbers (objective areas with 0). Two areas met with the same answer
// area number are a conflict.
AnswerAreaConflict findAnswerAreaConflict(const SchemaModel *model, const QModelIndex &edited,
                                          const QVariantList &chosen, int areaNumber);

// The panel's account of a conflict, one line each:
// "第<page>页[<labels>]题,作答区编号[<n>]" for the area visited first and the
// one reached, then "作答区编号[<n>]重复".
QString answerAreaConflictMessage(const SchemaModel *model, const AnswerAreaConflict &conflict);
