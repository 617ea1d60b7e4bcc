/*
 * Keeps a paged table of templates in step with the server. The page bar's loadPage signal drives
 * loadTemplatePage(), which waits for the reply, rebuilds the rows and gives the bar the new
 * total; entering, searching and deleting leave the table alone and go through the bar's reload().
 * Each inserted row gets a widget of buttons that carries its own copy of the row's ids and names,
 * and a click opens the view step or the editor or deletes the template. Waiting for the server
 * runs the event loop, so the code after a wait first checks that the page still exists.
 */
#include "SchemaListPage.h"

#include "Korvane.h"
#include "MyMessageBox.h"
#include "PageNavgator.h"
#include "ServerCall.h"
#include "ToastTip.h"
#include "UniversalOperateWidget.h"

#include "DQGlobalVariableMgr.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// deleteTemplate() spells out the same path with the id behind it, so a change here needs one
// there too.
const char kListPath[] = "/korvane-api/template";

// Asked for at each request instead of being kept, so a request carries the id that is current
// when it is sent.
QString loginId()
{
    QString id;
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(id);
    return id;
}

// The message a failed reply shows: the server's text, or the general one
// when the reply had no boolean status.
QString failureText(const ServerReply &reply)
{
    return reply.statusIsBool ? reply.object.value(QStringLiteral("errmsg")).toString()
                              : QStringLiteral("请求失败,请稍后再试!");
}

// QStandardItem keeps one value for the edit and display roles, so the cell shows what is set here
// and setOperateWidgetForRow() reads it back with its type: a 64-bit id stays a 64-bit id.
QStandardItem *cellItem(const QVariant &value)
{
    auto *item = new QStandardItem;
    item->setData(value, Qt::EditRole);
    item->setData(int(Qt::AlignCenter), Qt::TextAlignmentRole);
    return item;
}

} // namespace

SchemaListPage::SchemaListPage(QWidget *parent) : StepNavgateContentWidget(parent)
{
    // Has to come first: the model, the header setup and the connections below use the widgets it
    // makes.
    buildForm();

    m_model = new QStandardItemModel(0, ColumnCount, this);
    // Covers columns 0 to 5 by position. The empty texts stand for hidden columns, and the visible
    // ones from ColPageCount on are set by name below.
    const QStringList headers = {tr("序号"), QString(), tr("考试名称"), QString(), QString(), tr("学科")};
    for (int c = 0; c < headers.size(); ++c)
        m_model->setHeaderData(c, Qt::Horizontal, headers.at(c));
    m_model->setHeaderData(ColPageCount, Qt::Horizontal, tr("页数"));
    m_model->setHeaderData(ColModifyDate, Qt::Horizontal, tr("更新时间"));
    m_model->setHeaderData(ColOperate, Qt::Horizontal, tr("操作"));
    m_table->setModel(m_model);
    // These columns are there for the code, not the user: setOperateWidgetForRow() takes the ids
    // and the two states from them.
    for (int c : {ColExamId, ColExamSubjectId, ColSubjectId, ColExamStatus, ColScanStatus})
        m_table->setColumnHidden(c, true);
    QHeaderView *header = m_table->horizontalHeader();
    const struct
    {
        int column;
        int width; // 0: stretches
    } widths[] = {{ColNumber, 100}, {ColExamName, 0},    {ColSubjectName, 95},
                  {ColPageCount, 95}, {ColModifyDate, 150}, {ColOperate, 140}};
    // Must follow setModel(): the header has no sections to size until the model brings its
    // columns.
    for (const auto &w : widths) {
        header->setSectionResizeMode(w.column, w.width ? QHeaderView::Fixed : QHeaderView::Stretch);
        if (w.width)
            m_table->setColumnWidth(w.column, w.width);
    }

    // Rows get their buttons here, not in loadTemplatePage(). The handler reads the cells of the
    // new row, so a row has to be inserted with its items already filled in.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent, int first, int last) {
        for (int row = first; row <= last; ++row)
            setOperateWidgetForRow(parent, row);
    });
    // A model reset sends no rowsInserted, and the view drops its index widgets with it, so the
    // buttons are made again for the rows that are there.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        for (int row = 0; row < m_model->rowCount(); ++row)
            setOperateWidgetForRow(QModelIndex(), row);
    });
    // Queued, so reload() does not run the request inside its caller. That matters for
    // loadTemplatePage(), which calls reload() itself at its end: the follow-up request starts
    // from the event loop, not as a nested call.
    connect(m_pageNavgator, &PageNavgator::loadPage, this, &SchemaListPage::loadTemplatePage, Qt::QueuedConnection);
    connect(m_lineEditExam, &QLineEdit::returnPressed, this, &SchemaListPage::search);
    connect(m_btnChaxun, &QToolButton::clicked, this, &SchemaListPage::search);
}

SchemaListPage::~SchemaListPage() = default;

void SchemaListPage::buildForm()
{
    setObjectName(QStringLiteral("SchemaListPage"));
    resize(1089, 644);
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground);
    // The selectors go by object name, so the names set below must stay as they are. The search
    // box has no right border because the button stands directly against it and closes the frame.
    setStyleSheet(QStringLiteral(
        "#SchemaListPage{background:#FFFFFF;}"
        "QLineEdit#lineEditExam{min-width:201px;max-width:201px;min-height:32px;max-height:32px;"
        "border:1px solid #E3EEF3;border-right:none;border-top-left-radius:4px;border-bottom-left-radius:4px;"
        "padding-left:8px;font-family:\"微软雅黑\";font-size:12px;color:#495060;background:#FFFFFF;}"
        "QToolButton#btnChaxun{min-width:32px;max-width:32px;min-height:32px;max-height:32px;"
        "border:1px solid #E3EEF3;border-top-right-radius:4px;border-bottom-right-radius:4px;background:#FFFFFF;}"
        "QTableView#tablePaper{border:none;background:#FFFFFF;alternate-background-color:#F6F9FC;"
        "font-family:\"微软雅黑\";font-size:12px;color:#495060;}"
        "QTableView#tablePaper QHeaderView::section{height:40px;background:#F6F9FC;border:none;"
        "font-family:\"微软雅黑\";font-size:12px;color:#8091A3;}"));

    auto *column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(30, 15, 30, 30);

    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(0);
    searchRow->addStretch(1);
    m_lineEditExam = new QLineEdit(this);
    m_lineEditExam->setObjectName(QStringLiteral("lineEditExam"));
    m_lineEditExam->setPlaceholderText(tr("请输入考试关键字搜索"));
    searchRow->addWidget(m_lineEditExam);
    m_btnChaxun = new QToolButton(this);
    m_btnChaxun->setObjectName(QStringLiteral("btnChaxun"));
    m_btnChaxun->setIcon(QIcon(QStringLiteral(":/Korvane/Resources/imgs/chazhao.png")));
    m_btnChaxun->setIconSize(QSize(17, 17));
    m_btnChaxun->setCursor(Qt::PointingHandCursor);
    searchRow->addWidget(m_btnChaxun);
    column->addLayout(searchRow);
    column->addSpacing(15);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tablePaper"));
    // Cells take no focus, edits or selection; a row is acted on through its buttons.
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setFixedHeight(40);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(40);
    column->addWidget(m_table, 1);
    column->addSpacing(30);

    m_pageNavgator = new PageNavgator(this);
    m_pageNavgator->setObjectName(QStringLiteral("pageNavgator"));
    column->addWidget(m_pageNavgator);
}

void SchemaListPage::onEnter()
{
    // Only the parameter goes: the text in the search box and the bar's current page are left as
    // they are, and the text counts again at the next search().
    m_pageNavgator->params.clear();
    m_pageNavgator->reload();
}

void SchemaListPage::loadTemplatePage(int page, int pageSize, QMap<QString, QString> params)
{
    // Numbers the requests so that an overtaken one can tell. If request 5 is waiting and request
    // 6 starts in its event loop, the member holds 6 when 5 gets its reply, and 5 returns without
    // touching the table.
    const quint64 request = ++m_pageRequest;
    // Values travel encoded, so a search text with "&", "=", "+" or "%" is
    // sent and signed as typed.
    Corriden::QueryItems items{{QStringLiteral("norvelID"), loginId()},
                               {QStringLiteral("page"), QString::number(page)},
                               {QStringLiteral("pageSize"), QString::number(pageSize)},
                               {QStringLiteral("platform"), QStringLiteral("PC")},
                               {QStringLiteral("version"), installedVersion()}};
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        items.append({it.key(), it.value()});
    QPointer<SchemaListPage> alive(this);
    const ServerReply reply = getFromServer(QString::fromLatin1(kListPath), items);
    // The wait ran the event loop: the page may be gone, or a newer page
    // request may have been sent (and answered) meanwhile.
    if (!alive || request != m_pageRequest)
        return;

    // The old rows go before the reply is judged, so a failed request leaves an empty table behind
    // its message, not rows of another page.
    m_model->removeRows(0, m_model->rowCount());
    ++m_appliedReplies;
    if (!reply.ok) {
        MyMessageBox::showMessage(window(), failureText(reply), QString());
        return;
    }
    const QJsonArray records = reply.object.value(QStringLiteral("result")).toArray();
    // Rows are numbered through all pages: with 20 rows a page, page 3 starts from 20 * (3 - 1) =
    // 40 and its first row shows 41.
    int number = m_pageNavgator->pageSize() * (m_pageNavgator->currentPage() - 1);
    for (const QJsonValue &value : records) {
        const QJsonObject r = value.toObject();
        // A key the record lacks gives 0, since exactInteger() turns a value that is no number
        // into 0.
        auto integer = [&r](const char *key) { return exactInteger(r.value(QLatin1String(key))); };
        QList<QStandardItem *> row;
        // The cells must stand in the order of the Column enum, because appendRow() places them by
        // position. The last, empty one keeps the place for the button widget.
        row << cellItem(++number) << cellItem(integer("examID"))
            << cellItem(r.value(QStringLiteral("examName")).toString()) << cellItem(integer("examSubjectID"))
            << cellItem(integer("subjectID")) << cellItem(r.value(QStringLiteral("subjectName")).toString())
            << cellItem(int(integer("examStatus"))) << cellItem(int(integer("scanStatus")))
            << cellItem(int(integer("pagecount"))) << cellItem(updateTimeText(integer("modifyDate")))
            << cellItem(QVariant());
        m_model->appendRow(row);
    }
    const int total = reply.object.value(QStringLiteral("totalCounts")).toInt();
    // The total is set before pageCount() is asked below, so that the check works with the new
    // count. Say page 2 held only row 21 of 21 and that row was deleted: the reply for page 2 is
    // empty with a total of 20, one page remains, and page 1 is requested. An empty result with
    // total 0 asks for nothing more.
    m_pageNavgator->setTotalCount(total);
    // The page asked for has gone (its only row was deleted, say): the last
    // page that still holds rows is shown instead of an empty table.
    if (records.isEmpty() && total > 0 && page > m_pageNavgator->pageCount()) {
        m_pageNavgator->setCurrentPage(m_pageNavgator->pageCount());
        m_pageNavgator->reload();
    }
}

void SchemaListPage::search()
{
    // Built afresh, so an empty search box removes an earlier "examName" and lists everything
    // again.
    QMap<QString, QString> params;
    if (!m_lineEditExam->text().isEmpty())
        params.insert(QStringLiteral("examName"), m_lineEditExam->text());
    m_pageNavgator->params = params;
    // A narrower search may have fewer pages than the one shown now, so it starts from the first.
    m_pageNavgator->setCurrentPage(1);
    m_pageNavgator->reload();
}

void SchemaListPage::setOperateWidgetForRow(const QModelIndex &parent, int row)
{
    auto cell = [this, &parent, row](int column) { return m_model->index(row, column, parent).data(Qt::EditRole); };
    const bool editable = isEditable(cell(ColExamStatus).toInt(), cell(ColScanStatus).toInt());
    // Made without a parent: setIndexWidget() below hands it to the table, which deletes it when
    // its row goes.
    auto *operate = new UniversalOperateWidget;
    // The widget keeps copies of the row's values, so a click needs no row number, which could
    // have changed since.
    operate->setButtonData(DataExamId, cell(ColExamId).toLongLong());
    operate->setButtonData(DataExamSubjectId, cell(ColExamSubjectId).toLongLong());
    operate->setButtonData(DataExamName, cell(ColExamName).toString());
    operate->setButtonData(DataSubjectName, cell(ColSubjectName).toString());
    operate->setButtonData(DataEditable, editable);
    operate->addButton(ButtonView, tr("查看"), true, 0);
    operate->addButton(ButtonEdit, tr("编辑"), editable, editable ? 0 : 2);
    operate->addButton(ButtonDelete, tr("删除"), editable, editable ? 0 : 2);
    // The lambda may hold the bare pointer because the widget is also the sender: the connection
    // ends when it is deleted.
    connect(operate, &UniversalOperateWidget::buttonClicked, this,
            [this, operate](int id) { onOperateButtonClicked(operate, id); });
    m_table->setIndexWidget(m_model->index(row, ColOperate, parent), operate);
}

UniversalOperateWidget *SchemaListPage::operateWidget(int row) const
{
    return qobject_cast<UniversalOperateWidget *>(m_table->indexWidget(m_model->index(row, ColOperate)));
}

void SchemaListPage::onOperateButtonClicked(UniversalOperateWidget *operate, int buttonID)
{
    // All values are copied out before acting, since the delete question and the server wait run
    // the event loop, where a reload can delete this widget.
    const qint64 examId = operate->buttonData(DataExamId).toLongLong();
    const qint64 examSubjectId = operate->buttonData(DataExamSubjectId).toLongLong();
    const QString examName = operate->buttonData(DataExamName).toString();
    const QString subjectName = operate->buttonData(DataSubjectName).toString();
    switch (buttonID) {
    case ButtonView:
        // The values must be in place before requestNextStep is emitted, as the view step takes
        // its template from them.
        wizardValues().insert(QStringLiteral("examID"), examId);
        wizardValues().insert(QStringLiteral("examSubjectID"), examSubjectId);
        wizardValues().insert(QStringLiteral("courseName"), subjectName);
        wizardValues().insert(QStringLiteral("examName"), examName);
        wizardValues().insert(QStringLiteral("templateEditable"), operate->buttonData(DataEditable).toBool());
        emit requestNextStep();
        break;
    case ButtonEdit:
        // The editor gets its data as navigation parameters, not wizard values, and their order
        // counts: the word "open", then exam id and name, then exam subject id and name.
        if (Korvane *root = Korvane::instance())
            root->navigate(QStringLiteral("/korvane/schemapage/schemaeditorpage"),
                           {QStringLiteral("open"), examId, examName, examSubjectId, subjectName});
        break;
    case ButtonDelete:
        deleteTemplate(examSubjectId);
        break;
    default:
        break;
    }
}

void SchemaListPage::deleteTemplate(qint64 examSubjectId)
{
    const int answer = MyMessageBox::question(
        window(), tr("确认要删除题卡模板吗?\r\n题卡模板删除后不可恢复！"), QString(),
        {MyMessageBox::primaryButton(tr("确定"), QMessageBox::Yes),
         MyMessageBox::secondaryButton(tr("取消"), QMessageBox::Cancel)});
    // Closing the box without a choice counts as a refusal as well.
    if (answer != QMessageBox::Yes)
        return;
    QPointer<SchemaListPage> alive(this);
    const ServerReply reply = deleteFromServer(QStringLiteral("/korvane-api/template/") + QString::number(examSubjectId),
                                               {{QStringLiteral("norvelID"), loginId()},
                                                {QStringLiteral("platform"), QStringLiteral("PC")},
                                                {QStringLiteral("version"), installedVersion()}});
    if (!alive)
        return;
    if (reply.ok) {
        showToast(window(), tr("删除成功!"), 3000);
        // Keeps page and search. If the deleted row was the last one on its page,
        // loadTemplatePage() moves to a page that still has rows. A failed delete leaves the table
        // as it was.
        m_pageNavgator->reload();
        return;
    }
    MyMessageBox::showMessage(window(), failureText(reply), QString());
}

// Both ends count: states 2 and 7 with scan state 0 give true, while 1 with 0, 8 with 0 and 4 with
// 1 give false.
bool SchemaListPage::isEditable(int examStatus, int scanStatus)
{
    return examStatus >= 2 && examStatus <= 7 && scanStatus == 0;
}

qint64 SchemaListPage::exactInteger(const QJsonValue &value)
{
    // Whole JSON numbers arrive as 64-bit integers: read them as they are
    // (a double loses ids above 2^53).
    const QVariant v = value.toVariant();
    switch (v.userType()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return v.toLongLong();
    default:
        break;
    }
    // Reached by fractions, numbers too large for 64 bits and values that are no numbers. 2.9 ends
    // as 2 and -2.9 as -2; a string, a null or a missing key reads as 0.
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return 0;
    // Casting a double outside the qint64 range is undefined, so such values are clamped first.
    // The literal rounds up to 2^63, which no longer fits, hence >= and not >.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d); // truncated toward zero
}

QString SchemaListPage::updateTimeText(qint64 ms)
{
    // The integer division drops the milliseconds: 5999 becomes second 5. A time of 0 shows the
    // start of 1970 in local time.
    return QDateTime::fromSecsSinceEpoch(ms / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
