#pragma once

#include <QHash>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

class QLabel;
class QSpinBox;
class QStandardItemModel;
class QVBoxLayout;
class SchemaModel;
class TihaoComboBox;

// Base of the attribute panels the template editor shows beside the page for
// the selected region. A panel edits the region's row of the template model in
// place: every change of one of its widgets runs trySave, which checks the
// panel's values and, when they pass, writes all of them into the row and
// announces it with objectAttrSaved. Nothing is saved while the panel loads.
//
// The base also builds the checkable question-number models its pickers show
// (objectiveQuestionModel and the two beside it): each item that stands for
// numbers carries them as a list under Qt::UserRole, checked when every one of
// them is among the region's numbers.
class ObjAttrEditor : public QWidget
{
    Q_OBJECT

public:
    explicit ObjAttrEditor(QWidget *parent = nullptr);
    ~ObjAttrEditor() override;

    // Keeps the model and the region (any cell of its row) and fills the
    // widgets from the row with the loading flag set. From then on the frame
    // boxes follow the region's frame whoever changes it (a resize on the
    // page, the frame-adjustment dialog), so that the panel's next change
    // writes the frame as it is, not the one it loaded.
    virtual void setObject(SchemaModel *model, const QModelIndex &index);
    // Fills the widgets from the region row.
    virtual void loadFromModel() = 0;
    // Extension point without a caller.
    virtual void hook() = 0;
    // 0: the values may be saved; 2: refused, `message` says why (a toast);
    // any other result: refused silently.
    virtual int check(QString &message) = 0;
    // Writes the widgets into the region row, then emits objectAttrSaved.
    virtual void saveToModel() = 0;

    // The handler of every editing widget's change: nothing while loading;
    // otherwise check, then save (0), toast the message (2) or nothing.
    // False when the check refused the values.
    bool trySave();

    SchemaModel *model() const { return m_model; }
    QModelIndex objectIndex() const { return m_index; }
    bool isLoading() const { return loading; }

    // Objective questions that are not optional, as a tree of sections,
    // questions and sub-questions; a question with qualifying sub-questions
    // is checked when all its sub-questions are chosen, partly when some are.
    static QStandardItemModel *objectiveQuestionModel(const SchemaModel *model, const QVariantList &chosen);
    // Subjective questions that are not optional, the same tree.
    static QStandardItemModel *subjectiveQuestionModel(const SchemaModel *model, const QVariantList &chosen);
    // Optional subjective questions, one row per optional-question group
    // ("3-5" for a run, "3、5" otherwise), checked when all its numbers are chosen.
    static QStandardItemModel *optionalQuestionModel(const SchemaModel *model, const QVariantList &chosen);

    // Shows the numbers of `held` (question number -> page of the region
    // that holds it) as held in a question model: grey, with the page in the
    // tool tip. They stay checkable; the panel's check refuses them.
    static void markHeldNumbers(QStandardItemModel *questions, const QHash<int, int> &held);

    // The style sheet every panel's form shares.
    static QString panelStyleSheet();

signals:
    void objectAttrSaved();

protected:
    // A wheel over a combo or spin box that does not have the focus goes on
    // to the area the panel scrolls in: scrolling over the panel changes no
    // value on the way.
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The "框选设置" section of a panel: the region's outer frame as inclusive
    // edges and the size of one box, each label centred above its spin box.
    struct FrameBoxes
    {
        QSpinBox *top = nullptr;    // spinBoxShang
        QSpinBox *bottom = nullptr; // spinBoxXia
        QSpinBox *left = nullptr;   // spinBoxZuo
        QSpinBox *right = nullptr;  // spinBoxYou
        QSpinBox *width = nullptr;  // spinBoxKuan
        QSpinBox *height = nullptr; // spinBoxGao
    };
    // Builds the section into the column; every value change runs trySave.
    FrameBoxes addFrameSection(QVBoxLayout *column);
    // Shows the row's x, y, width, height and box size.
    void loadFrame(const FrameBoxes &frame);
    // Shows the frame again (loading flag set), in the frame section the
    // panel built; nothing for a panel without one.
    void reloadFrame();
    // Writes x, y, width, height, then option_width and option_height.
    void saveFrame(const FrameBoxes &frame);
    // 2 with a message when the bottom edge lies above the top edge or the
    // right edge left of the left one (a frame of no size), else 0.
    static int checkFrame(const FrameBoxes &frame, QString &message);
    // A panel title ("label101"), a field label, and a separator line.
    QLabel *addLabel(QVBoxLayout *column, const char *objectName, const QString &text);
    // The panel's form: its object name and size, the shared style sheet
    // (and the panel's own rules after it), the column with the panels'
    // spacing and margins, and the title (label101) at its top.
    QVBoxLayout *beginForm(const char *objectName, const QSize &size, const QString &title,
                           const QString &extraStyle = QString());
    // "试题题号" (label304) and the question picker (cbxTihao) under it.
    // Closing the picker's list after a change of the checked numbers checks
    // and saves; when the check refuses the choice, the picker shows again
    // what the region holds (reloadQuestionPicker). Closing it without a
    // change writes nothing (a refusal of what the region holds is still
    // told).
    TihaoComboBox *addQuestionPicker(QVBoxLayout *column);
    // Fills the picker anew from the numbers the region holds; called with
    // the loading flag set. Panels without a picker keep the default (nothing).
    virtual void reloadQuestionPicker() {}

    // Hands a question model to a picker; the panel owns it from then on and
    // frees the one it replaces.
    void setPickerModel(TihaoComboBox *picker, QStandardItemModel *questions);
    // Whether `chosen` holds the same question numbers as the region's
    // stored question_mcsns, in any order.
    bool holdsStoredNumbers(const QVariantList &chosen) const;
    // Writes the chosen question numbers and their text (as the attribute
    // dialogs write it) unless they are the numbers the region holds, whose
    // stored list and text stay as they were read.
    void saveQuestionNumbers(const QVariantList &chosen, const QString &text);
    // A cell of the edited region row (edit role); invalid without a region.
    QVariant regionCell(int column) const;
    // Writes a cell of the edited region row (edit role).
    void setRegionCell(int column, const QVariant &value);

    // True while the panel fills its widgets; a subclass that rebuilds part of
    // its widgets on its own sets it and then gives back the previous value.
    bool loading = false;

private:
    enum class Kind { Objective, Subjective };
    static QStandardItemModel *questionTree(Kind kind, const SchemaModel *model, const QVariantList &chosen);

    // A change of the region's frame cells by someone else than this panel.
    void onModelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);

    SchemaModel *m_model = nullptr;
    QPersistentModelIndex m_index;
    QPointer<QStandardItemModel> m_pickerModel;
    FrameBoxes m_frameBoxes; // the frame section, when the panel has one
    bool m_saving = false;   // the panel writes the row itself
    bool m_wheelGuarded = false;
    QMetaObject::Connection m_followFrame;
};
