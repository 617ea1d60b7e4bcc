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

#include "cards/OtherLayoutCard.h"

#include <QJsonObject>
#include <QString>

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

// Name of a page image as the editor stores it in the object storage.
std::string editorImageObjectName(const std::string& examId, const std::string& examSubjectId, int surfaceNum);

} // namespace tallmark::test
