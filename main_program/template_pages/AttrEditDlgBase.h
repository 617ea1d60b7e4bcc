#pragma once

#include "MoveableDlg.h"

#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QVariant>

class QBoxLayout;
class QHBoxLayout;
class QPushButton;
class QStandardItemModel;
class QToolButton;
class QWidget;
class SchemaModel;
class TihaoLabelView;
class TihaoSelectView;

// Base of the attribute dialogs of a framed region. The editor builds one per
// request over its window, calls setObject with the template model and the
// region row's cell-0 index and shows it; the dialog reads the row once, checks
// the user's input and writes it back into the same row, and tells the editor
// through result() and dialogDone() whether the row was saved (1) or not (0).
//
// The base also builds the question-number models from which the dialogs pick
// the questions a region answers: one row per selectable question, column 0
// its label text with its mcsn under Qt::UserRole (centred), column 1 the
// optional-question group of the optional list (empty in the others). Numbers
// another region of the same kind already holds are disabled when asked for.
class AttrEditDlgBase : public MoveableDlg
{
public:
    explicit AttrEditDlgBase(QWidget *parent = nullptr);
    ~AttrEditDlgBase() override;

    // Keeps the model and the index and loads the dialog with the loading
    // flag set, so that widget signals fired by the load save nothing.
    virtual void setObject(SchemaModel *model, const QModelIndex &index);
    // Fills the widgets from the region row.
    virtual void loadFromModel() = 0;
    // Extension point without a caller.
    virtual void hook() = 0;
    // 0: the input may be saved; 2: refused, `message` tells the user why (a
    // toast); 1 and 3: refused, the dialog shows the reason in its own widgets.
    virtual int check(QString &message) = 0;
    // Writes the widgets into the region row.
    virtual void saveToModel() = 0;
    // Nothing while loading or saving; otherwise check, then save (true).
    virtual bool trySave();
    // The save button: saves, then ends the dialog with result 1 and closes
    // it; a refused check leaves it open (false).
    virtual bool accept();

    // The cancel button and the frame's close button: ends the dialog with
    // result 0 and closes it, without writing.
    void reject();

    SchemaModel *model() const { return m_model; }
    QModelIndex objectIndex() const { return m_index; }
    // True while loadFromModel runs (and while a subclass rebuilds its lists).
    bool loading() const { return m_loading; }
    // True while saveToModel runs.
    bool saving() const { return m_saving; }

    // Objective questions that are not optional; with markUsed the numbers
    // held by other objective regions (type 7) are disabled.
    QStandardItemModel *keguantiTihaoModel(SchemaModel *model, const QModelIndex &editedIndex, bool markUsed);
    // Optional subjective questions with their group in column 1; with
    // markUsed the numbers held by other optional-question regions (type 9)
    // are disabled.
    QStandardItemModel *xuanzuotiTihaoModel(SchemaModel *model, const QModelIndex &editedIndex, bool markUsed);
    // Subjective questions that are not optional; nothing is disabled.
    QStandardItemModel *zhuguantiTihaoModel(SchemaModel *model);

    // The three lists above.
    enum class QuestionList { Objective, Optional, Subjective };
    // One of the lists, owned by `parent`; with markUsed the numbers other
    // regions of its kind hold are disabled (not for the subjective list).
    static QStandardItemModel *questionList(QuestionList list, SchemaModel *model, const QModelIndex &editedIndex,
                                            bool markUsed, QObject *parent);
    // The text the dialogs store with the numbers picked from the list
    // ("1-5、7题", as their chips read), for the attribute panels to store
    // the same for the same numbers; empty when none is picked.
    static QString questionsText(QuestionList list, SchemaModel *model, const QVariantList &picked);

    // The style sheet the attribute dialogs' forms share (labels, combo and
    // spin boxes, line edits, the hint button and the bottom button bar).
    static QString formStyleSheet();

protected:
    // Subclasses that rebuild part of their widgets on their own set the
    // flag around the rebuild and then give it back its previous value.
    void setLoading(bool on) { m_loading = on; }
    // Called by reject before the dialog ends: a dialog that writes while it
    // is open puts back what it found. Nothing by default.
    virtual void revertModel() {}
    // A cell of the edited region row (edit role); invalid without a region.
    QVariant regionCell(int column) const;
    // Writes a cell of the edited region row (edit role); false without a
    // region.
    bool setRegionCell(int column, const QVariant &value);
    // The bottom bar "widgetButtons" with "取消" (btnCancel) and "保存"
    // (btnSave), added to the column; the caller connects them.
    void addButtonBar(QBoxLayout *column, QPushButton **cancel, QPushButton **save);
    // The question-number row of the dialogs that pick ranges: the caption
    // "试题题号" (label304, at least captionHeight high), the chips
    // (tihaoLabelView) and the "?" button of the picking hint (btnTihaoTip).
    static QHBoxLayout *makeQuestionNumberRow(QWidget *form, TihaoLabelView **chips, QToolButton **tipButton,
                                              int captionHeight = 0);
    // The picker of numbers (tihaoSelectView) under that row.
    static TihaoSelectView *makeQuestionPicker(QWidget *form);
    // Pops the picking hint under the "?" button: for ranges of numbers, or
    // for a picker that takes whole groups (`grouped`).
    static void popPickingHintUnder(const QToolButton *tipButton, bool grouped = false);
    // Shows a question-number list in the picker and its chips: grouped by
    // column 1 when asked, the values selected, the chips following the
    // picker's selection. The list shown before is freed.
    void showQuestionList(TihaoSelectView *picker, TihaoLabelView *chips, QStandardItemModel *list, bool grouped,
                          const QVariantList &selected);

private:
    bool m_loading = false;
    SchemaModel *m_model = nullptr;
    QPersistentModelIndex m_index;
    QPointer<QStandardItemModel> m_shownList;
    bool m_saving = false;
};
