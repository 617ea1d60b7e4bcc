// Tour pictures 295 to 299: the subjective answer area's panel beside the
// page and its dialog over the editor: the panel with a saved area, the panel
// refusing a repeated answer-area number, the dialog with its chips, the
// picking hint under "?" and the dialog refusing a repeated number.
#include "SchemaModel.h"
#include "TihaoComboBox.h"
#include "TihaoPopupTip.h"
#include "TihaoSelectView.h"
#include "ToastTip.h"
#include "TemplateTourTools.h"
#include "TourWait.h"
#include "ZhuguantiAttr.h"
#include "ZhuguantiAttrEditDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStandardItem>
#include <QTest>

#include <functional>
#include <memory>

namespace {

using Shoot = std::function<void(const QString &, QWidget *)>;
using M = SchemaModel;
using tour::clickNumber;
using tour::closeHints;
using tour::closeToasts;
using tour::editorWindow;

// An answer sheet of a Chinese paper: ten choice questions, the written
// questions 11 to 15 (15 in two parts) and the optional essays 16 and 17.
QByteArray areasPaperStructure()
{
    QByteArray questions;
    for (int sn = 1; sn <= 10; ++sn)
        questions += QStringLiteral(R"({"mcsn":%1,"sn":%1,"objectiveStem":0,"isOption":0,"optionCount":4},)")
                         .arg(sn)
                         .toUtf8();
    for (int sn = 11; sn <= 14; ++sn)
        questions += QStringLiteral(R"({"mcsn":%1,"sn":%1,"objectiveStem":1,"isOption":0},)").arg(sn).toUtf8();
    questions += R"({"mcsn":15,"sn":15,"objectiveStem":1,"isOption":0,"childrens":[
        {"mcsn":151,"sn":15,"subQuestionID":1,"objectiveStem":1,"isOption":0},
        {"mcsn":152,"sn":15,"subQuestionID":2,"objectiveStem":1,"isOption":0}]},
      {"mcsn":16,"sn":16,"objectiveStem":1,"isOption":1,"optionNo":1},
      {"mcsn":17,"sn":17,"objectiveStem":1,"isOption":1,"optionNo":1})";
    return QByteArray(R"({"struct_md5":"tour","structs":[{"structName":"语文","questions":[)") + questions + "]}]}";
}

struct AreasTemplate
{
    SchemaModel model;
    QModelIndex saved; // page 1: questions 11 to 13, area 1
    QModelIndex fresh; // page 2: just framed

    AreasTemplate()
    {
        model.setPaperStruct(QJsonDocument::fromJson(areasPaperStructure()).object());
        tour::addTwoPages(model);
        region(0, 10001, M::Keguanti, {100, 300, 300, 200}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 0);
        saved = region(0, 10002, M::Zhuguanti, {100, 700, 1400, 1500}, {11, 12, 13}, 1, 1);
        fresh = region(1, 10003, M::Zhuguanti, {100, 200, 1400, 900}, {}, 0, 0);
    }

    QModelIndex region(int page, int id, int type, QRect r, QList<int> mcsns, int areaNumber, int questionType)
    {
        QList<QStandardItem *> row = SchemaModel::newRow(M::ObjectCellCount);
        QVariantList numbers;
        QStringList texts;
        for (int n : mcsns) {
            numbers << n;
            texts << QString::number(n);
        }
        const QList<QPair<int, QVariant>> cells = {
            {M::ObjectId, id}, {M::ObjectType, type}, {M::ObjectX, r.x()}, {M::ObjectY, r.y()},
            {M::ObjectWidth, r.width()}, {M::ObjectHeight, r.height()}, {M::ObjectQuestionMcsns, numbers},
            {M::ObjectQuestionsText, texts.join(QStringLiteral("、"))}, {M::ObjectAnswerAreaNum, areaNumber},
            {M::ObjectQuestionType, questionType}, {M::ObjectIsOption, 0}};
        for (const auto &[cell, value] : cells)
            row[cell]->setData(value, Qt::EditRole);
        model.surfacesItem()->child(page, M::SurfaceElements)->appendRow(row);
        return row.first()->index();
    }
};


} // namespace

void tourTemplateAreas(const Shoot &shoot)
{
    AreasTemplate t;
    {   // The panel beside the page, then a repeated answer-area number.
        auto window = editorWindow(QSize(560, 350));
        auto *panel = new ZhuguantiAttr(window.get());
        panel->move(16, 16);
        panel->setObject(&t.model, t.saved);
        // As tall as the wrapped hint needs, as in the editor's panel area.
        panel->resize(152, qMax(243, panel->heightForWidth(152)));
        panel->show();
        tour::pump(30);
        shoot(QStringLiteral("295-subjective-panel"), window.get());

        // The fresh area of page 2 given question 13 and the number 1 as well.
        panel->setObject(&t.model, t.fresh);
        QStandardItemModel *numbers = ObjAttrEditor::subjectiveQuestionModel(&t.model, {13});
        numbers->setParent(panel);
        panel->picker()->setQuestionModel(numbers);
        panel->trySave();
        panel->resize(152, qMax(243, panel->heightForWidth(152)));
        tour::pump(350); // the toast springs up
        shoot(QStringLiteral("296-subjective-panel-number-repeated"), window.get());
        closeToasts(window.get());
    }
    {   // The dialog: a range picked, a range left open, a repeated number.
        auto window = editorWindow(QSize(1036, 712));
        auto *dlg = new ZhuguantiAttrEditDlg(window.get());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setObject(&t.model, t.fresh);
        dlg->show();
        tour::pump(30);
        TihaoSelectView *picker = dlg->selectView();
        clickNumber(picker, 0);
        clickNumber(picker, 2);
        clickNumber(picker, 4);
        clickNumber(picker, 5);
        tour::pump(30);
        shoot(QStringLiteral("297-subjective-dialog-chips"), window.get());

        clickNumber(picker, 3);
        dlg->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
        tour::pump(350);
        // The hint is a window of its own: drawn onto the editor where it
        // stands, under "?".
        QPixmap picture = window->grab();
        {
            QPainter painter(&picture);
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *tip = qobject_cast<TihaoPopupTip *>(w); tip && tip->isVisible())
                    painter.drawPixmap(window->mapFromGlobal(tip->pos()), tip->grab());
        }
        QLabel composed;
        composed.setPixmap(picture);
        composed.resize(picture.size());
        shoot(QStringLiteral("298-subjective-dialog-picking-hint"), &composed);
        closeHints();
        closeToasts(window.get());
        clickNumber(picker, 3);

        dlg->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
        tour::pump(350);
        shoot(QStringLiteral("299-subjective-dialog-number-repeated"), window.get());
        closeToasts(window.get());
        dlg->reject();
    }
}
