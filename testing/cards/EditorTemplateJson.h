#pragma once

// A template of another layout in the template editor's JSON form (the text
// the editor saves and the server hands out as "markCardInfo"), written from
// generated cards: one page per card. Element kinds map as the editor draws
// them: the four corner squares are locating marks, objective blocks bubble
// matrices (one group per question), the exam-number grid a student-number
// grid, absence boxes absence marks, optional rows optional-question marks,
// Code 128 symbols student-number barcodes, subjective areas answer areas and
// mosaic areas seal areas. QR codes, score grids and handwritten-score areas
// have no editor kind and are left out. Every element takes the next editor
// object id from 1.
//
// Every element is written as the editor writes it back, so that a template
// opened and saved unchanged stays the same text: a matrix element's frame
// runs from its first box to its last, and its groups and options are the
// ones the editor computes from that frame, its rows, columns and box size
// (within a pixel of the printed boxes); each question has a number of its
// own, the optional ones too; the question texts are the ones the
// attribute dialogs write ("1-4题").

#include "cards/OtherLayoutCard.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace tallmark::test {

struct EditorTemplatePage
{
    OtherLayoutCard card;
    int surfaceNum = 1;
    std::string imageObjectName;       // "rotated_img_objname" of the page
    std::vector<cv::Rect> symbolRects; // drawn symbol extents (renderOtherLayoutCard)
};

struct EditorTemplate
{
    QJsonObject json;
    // Per page: the editor object id of each mark element (card.marks order),
    // of each symbol (0 for QR codes) and of each area (0 when left out).
    std::vector<std::vector<int>> markObjectIds;
    std::vector<std::vector<int>> symbolObjectIds;
    std::vector<std::vector<int>> areaObjectIds;
    // Per page and mark element: the mcsn of each group (objective) or of each
    // box (optional); empty for other kinds.
    std::vector<std::vector<std::vector<int>>> markMcsns;

    QString text() const; // compact
};

EditorTemplate makeEditorTemplate(const std::vector<EditorTemplatePage>& pages);

// The groups of a matrix element as the editor writes them from the element's
// frame (x, y, width, height), its rows and columns, its box size and its
// orientation (1: a group per row), the options named by `names` in order.
QJsonArray editorMatrixGroups(int x, int y, int width, int height, int rows, int cols, int optionWidth,
                              int optionHeight, int orientation, const QStringList& names);

// The question numbers as the attribute dialogs show and store them: runs of
// consecutive numbers as "first-last", joined by "、", followed by "题".
QString editorQuestionsText(const std::vector<int>& numbers);

// The template with the two relation arrays the editor adds to a complete
// template ("objectiveSurfaceRelations", "subjectiveSurfaceRelations"),
// computed from its "questions" and "surfaces"; replaces any there were.
QJsonObject withEditorRelations(QJsonObject root);

// A question structure as the platform hands it out: `count` objective
// questions of four options numbered from 1, in one part "选择题".
QJsonObject objectiveQuestionStructure(int count, const QString& structMd5);

// Name of a page image as the editor stores it in the object storage.
std::string editorImageObjectName(const std::string& examId, const std::string& examSubjectId, int surfaceNum);

} // namespace tallmark::test
