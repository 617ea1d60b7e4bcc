/*
 * Builds the batch summary dialog in code and turns the user's choice into the dialog's result
 * code. The constructor creates all widgets once, with the counts at zero and the note and file
 * lists hidden; the setters then fill them in. setScanResult comes first, since setStoppedBy adds
 * to the note it writes. The two file lists share fillFileList, which also fits the height of the
 * dialog to the lists in use. The buttons reach their slots by object name, and the text on the
 * handle button decides which code it closes with.
 */
#include "ScanComplete.h"

#include "MyMessageBox.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// These two texts are more than labels: on_btnHandle_clicked compares the button's text with them
// to tell which action is on offer. Setting another text on the button leaves it without effect.
const QString kHandle = QStringLiteral("异常处理");
const QString kUpload = QStringLiteral("点击上传");

} // namespace

ScanComplete::ScanComplete(QWidget *parent) : MaskDialog(parent)
{
    QWidget *content = contentWidget();
    content->resize(600, 386);
    content->setMinimumSize(600, 380);
    // The rules pick widgets by object name, so a name set below must match its selector here or
    // the widget loses its look.
    content->setStyleSheet(QStringLiteral(
        "#labelTitle{font-weight:bold;font-size:18px;font-family:\"微软雅黑\";color:#2B3440;}"
        "#label21,#label23{font-size:14px;font-family:\"微软雅黑\";color:#7F8FA0;}"
        "#label22,#label24{font-size:14px;font-family:\"微软雅黑\";color:#2B3440;}"
        "QTableWidget{border:none;border-bottom:1px solid #E3EEF3;font-size:14px;font-family:\"微软雅黑\";color:#2B3440;}"
        "QHeaderView::section{background:#F6F9FC;color:#8091A3;height:40px;border:none;"
        "font-size:14px;font-family:\"微软雅黑\";}"
        "#labelSkipped,#labelIncomplete{font-size:14px;font-family:\"微软雅黑\";color:#FF6C59;}"
        "#listSkipped,#listIncomplete{border:1px solid #E3EEF3;font-size:12px;font-family:\"微软雅黑\";color:#2B3440;}"
        "#btnDelete{border:none;background:transparent;color:#44C4FF;font-size:14px;font-family:\"微软雅黑\";}"
        "#btnContinue,#btnHandle{width:100px;height:36px;border-radius:4px;font-size:14px;font-family:\"微软雅黑\";}"
        "#btnContinue{border:1px solid #E3EEF3;color:#92A0AF;background:#FFFFFF;}"
        "#btnContinue:hover{background:#eeeeee;}"
        "#btnHandle{border:none;color:#FFFFFF;background:rgb(43,212,141);}"
        "#btnHandle:hover{background:rgba(43,212,141,180);}"
        "QPushButton:pressed{padding-left:1px;padding-top:1px;}"));
    auto *column = new QVBoxLayout(content);
    // No spacing between the rows; the gaps come from the margins of each row, so a hidden row
    // leaves no gap behind.
    column->setSpacing(0);
    column->setContentsMargins(40, 42, 40, 40);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    // Expanding spacers of equal size at both ends keep the icon and title centred.
    titleRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_icon = new QLabel(content);
    m_icon->setObjectName(QStringLiteral("label"));
    m_icon->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/wanchengtishi.png")));
    titleRow->addWidget(m_icon);
    m_labelTitle = new QLabel(QStringLiteral("恭喜您，本次扫描完成！"), content);
    m_labelTitle->setObjectName(QStringLiteral("labelTitle"));
    titleRow->addWidget(m_labelTitle);
    titleRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(titleRow);
    // The title congratulates whatever the counts: a batch without one ready
    // paper says so beneath it.
    m_labelNote = new QLabel(content);
    m_labelNote->setObjectName(QStringLiteral("labelNote"));
    m_labelNote->setAlignment(Qt::AlignCenter);
    // Styled on its own, as the sheet of the content widget has no rule for this name.
    m_labelNote->setStyleSheet(QStringLiteral("font:14px \"微软雅黑\";color:#FF6C59;"));
    m_labelNote->hide();
    column->addWidget(m_labelNote);

    auto *infoRow = new QHBoxLayout;
    infoRow->setSpacing(6);
    infoRow->setContentsMargins(0, 50, 0, 15);
    infoRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *label21 = new QLabel(QStringLiteral("考试名称:"), content);
    label21->setObjectName(QStringLiteral("label21"));
    infoRow->addWidget(label21);
    m_label22 = new QLabel(content);
    m_label22->setObjectName(QStringLiteral("label22"));
    infoRow->addWidget(m_label22);
    infoRow->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto *label23 = new QLabel(QStringLiteral("学科:"), content);
    label23->setObjectName(QStringLiteral("label23"));
    infoRow->addWidget(label23);
    m_label24 = new QLabel(content);
    m_label24->setObjectName(QStringLiteral("label24"));
    infoRow->addWidget(m_label24);
    infoRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(infoRow);

    // One row of four counts: total, normal, absent, exceptions. setScanResult fills the columns
    // in this same order.
    m_table = new QTableWidget(1, 4, content);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("本次扫描"), QStringLiteral("正常试卷"), QStringLiteral("缺考"),
                                        QStringLiteral("异常试卷")});
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(40);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Exactly the header of 40 pixels set in the style sheet plus one row of 40. The scroll bars
    // are off, so a taller header or a second row would be cut off.
    m_table->setFixedHeight(80);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setShowGrid(false);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The items are created here once, so that setScanResult can set their text without checking
    // for a missing item.
    for (int c = 0; c < 4; ++c) {
        auto *item = new QTableWidgetItem(QStringLiteral("0"));
        item->setTextAlignment(Qt::AlignCenter);
        // Column 3 holds the exceptions, shown in the warning colour even while the count is 0.
        if (c == 3)
            item->setForeground(QColor(QStringLiteral("#FF6C59")));
        m_table->setItem(0, c, item);
    }
    column->addWidget(m_table);

    // Files named under the counts, each list hidden while it is empty:
    // those the import passed over, and those it took in cut short.
    const auto addFileList = [&](const QString &name, QLabel *&label, QListWidget *&list) {
        // The label and list pointers are taken by reference, so the lambda sets the members
        // themselves.
        label = new QLabel(content);
        // Gives names such as labelSkipped and listSkipped, which the style sheet selects.
        label->setObjectName(QStringLiteral("label") + name);
        label->setContentsMargins(0, 12, 0, 6);
        column->addWidget(label);
        list = new QListWidget(content);
        list->setObjectName(QStringLiteral("list") + name);
        list->setFocusPolicy(Qt::NoFocus);
        list->setSelectionMode(QAbstractItemView::NoSelection);
        // A fixed height makes a long list scroll instead of pushing the buttons down;
        // fillFileList counts on it when it sizes the dialog.
        list->setFixedHeight(96);
        column->addWidget(list);
        label->hide();
        list->hide();
    };
    addFileList(QStringLiteral("Skipped"), m_labelSkipped, m_listSkipped);
    addFileList(QStringLiteral("Incomplete"), m_labelIncomplete, m_listIncomplete);

    auto *deleteRow = new QHBoxLayout;
    deleteRow->setContentsMargins(0, 15, 0, 0);
    deleteRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnDelete = new QToolButton(content);
    m_btnDelete->setObjectName(QStringLiteral("btnDelete"));
    m_btnDelete->setCursor(Qt::PointingHandCursor);
    m_btnDelete->setIcon(QIcon(QStringLiteral(":/Korvane/Resources/imgs/shanchupici.png")));
    m_btnDelete->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_btnDelete->setText(QStringLiteral("扫描错了，删除本批次"));
    deleteRow->addWidget(m_btnDelete);
    column->addLayout(deleteRow);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 30, 0, 0);
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnContinue = new QPushButton(QStringLiteral("继续扫描"), content);
    m_btnContinue->setObjectName(QStringLiteral("btnContinue"));
    m_btnContinue->setCursor(Qt::PointingHandCursor);
    buttonRow->addWidget(m_btnContinue);
    buttonRow->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    // The text is only a start value; setScanResult chooses it, or hides the button, once the
    // counts are known.
    m_btnHandle = new QPushButton(kHandle, content);
    m_btnHandle->setObjectName(QStringLiteral("btnHandle"));
    m_btnHandle->setCursor(Qt::PointingHandCursor);
    buttonRow->addWidget(m_btnHandle);
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(buttonRow);

    // Finds slots of the form on_name_signal, such as on_btnDelete_clicked, by the object names of
    // existing children. It must therefore come after the widgets are made and named, and renaming
    // a button or its slot breaks the link without a compile error.
    QMetaObject::connectSlotsByName(this);
}

// The arguments come in another order than the columns: total 30, exceptions 2, normal 27 and
// absent 1 appear as 30, 27, 1, 2. Calling it again overwrites the note, including what
// setStoppedBy put there.
void ScanComplete::setScanResult(QString examName, QString subjectName, int total, int exceptions, int normal,
                                 int absent)
{
    m_label22->setText(examName);
    m_label24->setText(subjectName);
    const int counts[] = {total, normal, absent, exceptions};
    for (int c = 0; c < 4; ++c)
        m_table->item(0, c)->setText(QString::number(counts[c]));
    // Exceptions go first: while there is even one, the button leads to handling them. Upload is
    // offered only with no exceptions and at least one normal paper, so a batch of nothing but
    // absences has no such button.
    if (exceptions > 0) {
        m_btnHandle->setText(kHandle);
        m_btnHandle->show();
    } else if (normal > 0) {
        m_btnHandle->setText(kUpload);
        m_btnHandle->show();
    } else {
        m_btnHandle->hide();
    }
    m_btnDelete->show();
    m_btnContinue->show();
    // The test for a total above 0 keeps an empty batch out, where 0 exceptions would equal 0
    // papers. With 12 of 12 the note appears, with 11 of 12 it stays hidden.
    const bool allExceptions = total > 0 && exceptions == total;
    m_labelNote->setText(allExceptions ? QStringLiteral("但本次扫描的%1份试卷全部是异常试卷，请点击“异常处理”逐份处理").arg(total)
                                       : QString());
    m_labelNote->setVisible(allExceptions);
}

void ScanComplete::setStoppedBy(const QString &failure)
{
    if (failure.isEmpty())
        return;
    // No congratulation for a scan that did not finish: what stopped it
    // stands under the title, before what became of the papers read.
    m_icon->hide();
    m_labelTitle->setText(QStringLiteral("本次扫描没有完成"));
    // Keeps the note about a batch of only exceptions and puts the failure on the line above it.
    // Before setScanResult there would be no note to keep, and that call would then wipe out the
    // failure.
    const QString note = m_labelNote->text();
    m_labelNote->setText(failure + (note.isEmpty() ? QString() : QStringLiteral("\n") + note));
    m_labelNote->setWordWrap(true);
    m_labelNote->show();
}

void ScanComplete::setSkippedFiles(const QList<QPair<QString, QString>> &files)
{
    fillFileList(m_labelSkipped, m_listSkipped, QStringLiteral("以下%1个文件未导入：").arg(files.size()), files);
}

void ScanComplete::setIncompleteFiles(const QList<QPair<QString, QString>> &files)
{
    fillFileList(m_labelIncomplete, m_listIncomplete,
                 QStringLiteral("以下%1个文件不完整或已损坏，已导入但可能无法识别，请核对原文件或重新扫描：").arg(files.size()), files);
}

void ScanComplete::fillFileList(QLabel *label, QListWidget *list, const QString &headline,
                                const QList<QPair<QString, QString>> &files)
{
    // A second call replaces the entries of the first instead of adding to them.
    list->clear();
    for (const auto &file : files) {
        // The file name is empty for a path that ends in a slash, and the whole path is shown
        // then. Both texts go into one arg call, so a file name that itself contains %2 is not
        // taken for a placeholder.
        const QString name = QFileInfo(file.first).fileName();
        auto *item = new QListWidgetItem(QStringLiteral("%1：%2").arg(name.isEmpty() ? file.first : name, file.second));
        // The full path tells apart files of the same name from different folders.
        item->setToolTip(file.first);
        list->addItem(item);
    }
    label->setText(headline);
    label->setWordWrap(true);
    label->setVisible(!files.isEmpty());
    list->setVisible(!files.isEmpty());
    // Counts the entries of both lists, not only the one just filled, as each call sets the height
    // for the whole dialog. Visibility would not do: a widget does not count as visible until its
    // window is shown.
    const int lists = int(m_listSkipped->count() > 0) + int(m_listIncomplete->count() > 0);
    QWidget *content = contentWidget();
    // Each list in use adds 130 pixels for its headline and the 96 pixel box: 380 with none, 510
    // with one, 640 with both.
    content->setMinimumSize(600, 380 + 130 * lists);
    // Going to the minimum height also shrinks the dialog again when a list has become empty; the
    // width is kept.
    content->resize(content->width(), content->minimumHeight());
}

void ScanComplete::on_btnContinue_clicked() { done(3); }

void ScanComplete::on_btnHandle_clicked()
{
    // Codes 1 and 4 follow from the text setScanResult chose, so no separate state has to be kept
    // in step with the button.
    if (m_btnHandle->text() == kHandle)
        done(1);
    else if (m_btnHandle->text() == kUpload)
        done(4);
}

void ScanComplete::on_btnDelete_clicked()
{
    // Nothing is deleted here: a confirmed answer only closes the dialog with code 2 for the
    // caller to act on. With an answer other than 1 the summary stays open.
    const int answer = MyMessageBox::question(dialogWidget(), QStringLiteral("删除后将不能恢复，您确定要删除吗？"), QString(),
                                              {MyMessageBox::secondaryButton(QStringLiteral("取消"), 0),
                                               MyMessageBox::primaryButton(QStringLiteral("确定"), 1)});
    if (answer == 1)
        done(2);
}
