#pragma once

#include "StepNavgateWidget.h"

#include <QJsonValue>
#include <QMap>
#include <QString>

class PageNavgator;
class QLineEdit;
class QStandardItemModel;
class QTableView;
class QToolButton;
class UniversalOperateWidget;

// The first step of the template list: the account's templates on the
// server, one page at a time, searchable by exam name, with "查看" (the view
// step), "编辑" (the editor) and "删除" per row. Editing and deleting are
// offered while the exam is between states 2 and 7 and nothing is scanned.
class SchemaListPage : public StepNavgateContentWidget
{
    Q_OBJECT
public:
    // Columns of the table model.
    enum Column {
        ColNumber = 0,
        ColExamId = 1,
        ColExamName = 2,
        ColExamSubjectId = 3,
        ColSubjectId = 4,
        ColSubjectName = 5,
        ColExamStatus = 6,
        ColScanStatus = 7,
        ColPageCount = 8,
        ColModifyDate = 9,
        ColOperate = 10,
        ColumnCount = 11,
    };
    // Data entries of a row's operation widget.
    enum OperateData { DataExamId = 256, DataExamSubjectId, DataExamName, DataSubjectName, DataEditable };
    enum OperateButton { ButtonView = 1, ButtonEdit = 2, ButtonDelete = 3 };

    explicit SchemaListPage(QWidget *parent = nullptr);
    ~SchemaListPage() override;

    // Drops the search parameter and asks for the current page again.
    void onEnter() override;

    // Asks the server for one page and fills the table from the reply; a reply
    // overtaken by a later request is dropped.
    void loadTemplatePage(int page, int pageSize, QMap<QString, QString> params);
    // From page 1, with "examName" when the search box holds text.
    void search();
    void setOperateWidgetForRow(const QModelIndex &parent, int row);
    void onOperateButtonClicked(UniversalOperateWidget *operate, int buttonID);

    // The rule for "编辑" and "删除".
    static bool isEditable(int examStatus, int scanStatus);
    // A JSON number as a 64-bit integer: whole numbers exactly, others
    // truncated toward zero.
    static qint64 exactInteger(const QJsonValue &value);
    // "yyyy-MM-dd HH:mm:ss" in local time of the whole seconds of a time in ms.
    static QString updateTimeText(qint64 ms);

    QStandardItemModel *tableModel() const { return m_model; }
    QTableView *table() const { return m_table; }
    PageNavgator *pageBar() const { return m_pageNavgator; }
    QLineEdit *searchBox() const { return m_lineEditExam; }
    QToolButton *searchButton() const { return m_btnChaxun; }
    UniversalOperateWidget *operateWidget(int row) const;
    // How many page replies were applied to the table (shown or failed).
    int appliedReplies() const { return m_appliedReplies; }

private:
    void buildForm();
    void deleteTemplate(qint64 examSubjectId);

    QLineEdit *m_lineEditExam = nullptr;
    QToolButton *m_btnChaxun = nullptr;
    QTableView *m_table = nullptr;
    PageNavgator *m_pageNavgator = nullptr;
    QStandardItemModel *m_model = nullptr;
    quint64 m_pageRequest = 0; // the serial of the latest page request
    int m_appliedReplies = 0;
};
