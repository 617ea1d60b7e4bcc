/*
 * Builds two dialogs that show by example pictures from the resources how a region is framed. One
 * picks a single title and picture by index; the other pages through three pictures with a row of
 * tabs and a row of dots that are kept in step. Both take their header, base style and fixed
 * content size from the helpers here, so a change to those affects both.
 */
#include "SchemaExampleDlg.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

constexpr int kContentWidth = 600;
constexpr int kContentHeight = 630;

// The title is stored untranslated and goes through tr() when the dialog is built; the
// QT_TRANSLATE_NOOP context must stay the class name for the lookup to match. A kind is a position
// in kExamples, so reordering the rows changes what callers get.
struct Example
{
    const char *title;
    const char *picture;
};

// By kind, as the editor's hint line opens them.
const Example kExamples[] = {
    {QT_TRANSLATE_NOOP("SchemaExampleDlg", "考号填涂区框选示例"), ":/Korvane/Resources/imgs/tip-tiantukaohao.png"},
    {QT_TRANSLATE_NOOP("SchemaExampleDlg", "条形码框选示例"), ":/Korvane/Resources/imgs/tip-tiaoxingma.png"},
    {QT_TRANSLATE_NOOP("SchemaExampleDlg", "缺考标记框选示例"), ":/Korvane/Resources/imgs/tip-quekaobiaoji.png"},
    {QT_TRANSLATE_NOOP("SchemaExampleDlg", "客观题填涂区框选示例"), ":/Korvane/Resources/imgs/tip-keguanti.png"},
    {QT_TRANSLATE_NOOP("SchemaExampleDlg", "主观题答题区框选示例"), ":/Korvane/Resources/imgs/tip-zhuguanti.png"},
    {QT_TRANSLATE_NOOP("SchemaExampleDlg", "选做题号填涂区框选示例"), ":/Korvane/Resources/imgs/tip-xuanzuoti.png"},
    {QT_TRANSLATE_NOOP("SchemaExampleDlg", "题卡定位块框选示例"), ":/Korvane/Resources/imgs/tip-dingweidian.png"},
    {QT_TRANSLATE_NOOP("SchemaExampleDlg", "密封区框选示例"), ":/Korvane/Resources/imgs/tip-mifengqu.png"},
};

// Tabs count from 1 and this array from 0: tab 2 shows entry 1, yanzhengqutip2.png.
const char *const kTabPictures[] = {
    ":/Korvane/Resources/imgs/yanzhengqutip1.png",
    ":/Korvane/Resources/imgs/yanzhengqutip2.png",
    ":/Korvane/Resources/imgs/yanzhengqutip3.png",
};

// The name goes into an id selector, so the grey background applies to the content widget and not
// to its children. Callers must pass the widget's real object name or the rule matches nothing.
QString contentStyle(const QString &name)
{
    return QStringLiteral("#%1{background:#D8E0E9;}"
                          "#widgetHeader{background:rgb(255,255,255);}"
                          "#labelTitle{font-family:\"微软雅黑\";font-size:14px;color:#4A4A4A;}")
        .arg(name);
}

// The white header with the title, as both example dialogs show it.
QLabel *addHeader(QWidget *content, QVBoxLayout *column)
{
    auto *header = new QWidget(content);
    header->setObjectName(QStringLiteral("widgetHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(52);
    auto *row = new QHBoxLayout(header);
    row->setSpacing(0);
    row->setContentsMargins(20, 0, 0, 0);
    // A free function has no tr(), so the context is given by hand. The text is a placeholder
    // until a constructor sets the real title on the returned label.
    auto *title = new QLabel(QCoreApplication::translate("SchemaExampleDlg", "标题"), header);
    title->setObjectName(QStringLiteral("labelTitle"));
    row->addWidget(title);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addWidget(header);
    return title;
}

// Equal minimum and maximum fix the size and override the earlier resize() calls: 988 by 759
// becomes 600 by 630.
void fixContentSize(QWidget *content)
{
    content->setMinimumSize(kContentWidth, kContentHeight);
    content->setMaximumSize(kContentWidth, kContentHeight);
}

} // namespace

// Lays out the frame first, then fills in title and picture. Kind 3, for example, gives 客观题填涂区框选示例
// and tip-keguanti.png; a kind outside 0 to 7 keeps the placeholder title and sets no picture.
SchemaExampleDlg::SchemaExampleDlg(int kind, QWidget *parent) : MaskDialog(parent)
{
    QWidget *content = contentWidget();
    // A name already set on the content widget is kept, and the style sheet is built from
    // whichever name results.
    if (content->objectName().isEmpty())
        content->setObjectName(QStringLiteral("SchemaExampleDlg"));
    content->resize(988, 759);
    content->setStyleSheet(contentStyle(content->objectName()));
    auto *column = new QVBoxLayout(content);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    m_labelTitle = addHeader(content, column);
    // Paired expanding spacers, here and inside pictureRow, centre the picture in the space under
    // the header.
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *pictureRow = new QHBoxLayout;
    pictureRow->setSpacing(0);
    pictureRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_labelPicture = new QLabel(content);
    m_labelPicture->setObjectName(QStringLiteral("labelPicture"));
    pictureRow->addWidget(m_labelPicture);
    pictureRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(pictureRow);
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    if (kind >= 0 && kind < int(std::size(kExamples))) {
        m_labelTitle->setText(tr(kExamples[kind].title));
        m_picturePath = QString::fromLatin1(kExamples[kind].picture);
        m_labelPicture->setPixmap(QPixmap(m_picturePath));
    }
    fixContentSize(content);
}

// The buttons and the picture label must exist before selectTab(1) near the end, which indexes
// m_tabs and m_dots and loads the first picture.
SchemaYanzhengquExampleDlg::SchemaYanzhengquExampleDlg(QWidget *parent) : MaskDialog(parent)
{
    QWidget *content = contentWidget();
    if (content->objectName().isEmpty())
        content->setObjectName(QStringLiteral("SchemaYanzhengquExampleDlg"));
    content->resize(922, 877);
    content->setStyleSheet(
        contentStyle(content->objectName())
        + QStringLiteral(
            "#widgetHeadTab QPushButton{border:none;border-bottom:2px solid transparent;background:transparent;"
            "font-family:\"微软雅黑\";font-size:14px;color:#4A4A4A;padding:0px 2px 6px 2px;}"
            "#widgetHeadTab QPushButton:checked{color:#28D489;border-bottom:2px solid #28D489;}"
            "#widgetFootTab QPushButton{border:none;border-radius:5px;min-width:10px;max-width:10px;"
            "min-height:10px;max-height:10px;background:#C5D0DC;}"
            "#widgetFootTab QPushButton:checked{background:#939FAC;}"));
    auto *column = new QVBoxLayout(content);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    m_labelTitle = addHeader(content, column);
    m_labelTitle->setText(tr("识别定位区域框选示例"));
    column->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // Stretch is set by item index and works on items already added: 0 is the header, 1 and 3 are
    // the spacers, 2 is contentRow. Inserting an item shifts these numbers.
    column->setStretch(1, 1);

    auto *contentRow = new QHBoxLayout;
    contentRow->setSpacing(0);
    contentRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *widgetContent = new QWidget(content);
    widgetContent->setObjectName(QStringLiteral("widgetContent"));
    widgetContent->setMinimumSize(100, 100);
    auto *inner = new QVBoxLayout(widgetContent);
    inner->setSpacing(0);
    inner->setContentsMargins(0, 0, 0, 0);

    auto *headTab = new QWidget(widgetContent);
    headTab->setObjectName(QStringLiteral("widgetHeadTab"));
    auto *tabRow = new QHBoxLayout(headTab);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *tabButtons = new QHBoxLayout;
    tabButtons->setSpacing(40);
    // A QButtonGroup is exclusive by default, so checking one tab unchecks the others. The dots
    // need a group of their own, since a shared one would allow a single checked button among all
    // six.
    auto *tabGroup = new QButtonGroup(this);
    const char *tabTexts[] = {QT_TR_NOOP("第一面"), QT_TR_NOOP("其他面"), QT_TR_NOOP("其他面(无长字)")};
    for (int i = 0; i < 3; ++i) {
        auto *tab = new QPushButton(tr(tabTexts[i]), headTab);
        tab->setObjectName(QStringLiteral("btnTab%1").arg(i + 1));
        tab->setCheckable(true);
        tab->setCursor(Qt::PointingHandCursor);
        tabGroup->addButton(tab);
        tabButtons->addWidget(tab);
        m_tabs.append(tab);
    }
    tabRow->addLayout(tabButtons);
    tabRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    inner->addWidget(headTab);
    inner->addSpacing(20);

    m_labelPicture = new QLabel(widgetContent);
    m_labelPicture->setObjectName(QStringLiteral("labelPicture"));
    m_labelPicture->setMinimumSize(500, 431);
    m_labelPicture->setAlignment(Qt::AlignCenter);
    inner->addWidget(m_labelPicture);
    inner->addSpacing(30);

    auto *footTab = new QWidget(widgetContent);
    footTab->setObjectName(QStringLiteral("widgetFootTab"));
    auto *dotRow = new QHBoxLayout(footTab);
    dotRow->setSpacing(6);
    dotRow->setContentsMargins(0, 0, 0, 0);
    dotRow->addItem(new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *dotGroup = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        auto *dot = new QPushButton(footTab);
        dot->setObjectName(QStringLiteral("btnDot%1").arg(i + 1));
        dot->setCheckable(true);
        dot->setFixedSize(10, 10);
        dot->setCursor(Qt::PointingHandCursor);
        dotGroup->addButton(dot);
        dotRow->addWidget(dot);
        m_dots.append(dot);
    }
    dotRow->addItem(new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    inner->addWidget(footTab);

    contentRow->addWidget(widgetContent);
    contentRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(contentRow);
    column->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    column->setStretch(3, 1);

    for (int i = 0; i < 3; ++i) {
        // setChecked does not emit clicked, so selectTab can check the button in the other row
        // without calling itself again.
        connect(m_tabs[i], &QPushButton::clicked, this, [this, i] { selectTab(i + 1); });
        connect(m_dots[i], &QPushButton::clicked, this, [this, i] { selectTab(i + 1); });
    }
    selectTab(1);
    fixContentSize(content);
}

// Keeps tabs, dots and picture together whichever row was clicked; a number outside 1 to 3 leaves
// the current tab as it is. m_tab is set first because picturePath() reads it: tab 3 checks
// m_tabs[2] and m_dots[2] and loads yanzhengqutip3.png.
void SchemaYanzhengquExampleDlg::selectTab(int tab)
{
    if (tab < 1 || tab > 3)
        return;
    m_tab = tab;
    m_tabs[tab - 1]->setChecked(true);
    m_dots[tab - 1]->setChecked(true);
    m_labelPicture->setPixmap(QPixmap(picturePath()));
}

// Takes the same number from 1 to 3 as selectTab; other values give nullptr, which callers must
// expect.
QPushButton *SchemaYanzhengquExampleDlg::tabButton(int tab) const
{
    return tab >= 1 && tab <= 3 ? m_tabs[tab - 1] : nullptr;
}

QPushButton *SchemaYanzhengquExampleDlg::dotButton(int tab) const
{
    return tab >= 1 && tab <= 3 ? m_dots[tab - 1] : nullptr;
}

// The range check guards the array index m_tab - 1; outside 1 to 3 the path is empty.
QString SchemaYanzhengquExampleDlg::picturePath() const
{
    return m_tab >= 1 && m_tab <= 3 ? QString::fromLatin1(kTabPictures[m_tab - 1]) : QString();
}
