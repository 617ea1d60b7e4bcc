/*
 * Builds the start page in code and keeps its scanning counts current. The three entry buttons are
 * tied to their slots by object name, and a click hands a route to the main window, which makes
 * the target section if needed and switches to it. Showing the page queues one load of the counts
 * and starts the repeating timer; hiding it stops the timer. Both paths end in the same load,
 * which rewrites the statistics label from the server's reply.
 */
#include "HomePage.h"

#include "Korvane.h"
#include "ServerCall.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "engine/EnginePublic.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A missing member, a null or a number sent as a string is not a JSON double and gives 0, so "12"
// in quotes shows as 0 while a plain 12 shows as 12.
int intMember(const QJsonObject &o, const char *name)
{
    const QJsonValue v = o.value(QLatin1String(name));
    return v.isDouble() ? v.toInt() : 0;
}

} // namespace

HomePage::HomePage(QWidget *parent) : QWidget(parent), FinalNavigatableBase(QStringLiteral("/korvane/homepage"))
{
    setObjectName(QStringLiteral("HomePage"));
    setMinimumSize(1024, 700);
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the gradient below would not appear.
    setAttribute(Qt::WA_StyledBackground);
    // The stops at 0.32 and 0.3201 lie so close that the gradient becomes a hard edge: at a height
    // of 700 the green band ends at about 224 pixels.
    setStyleSheet(QStringLiteral(
        "HomePage{background-color:qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2BD48D, stop:0.32 #2BD48D, "
        "stop:0.3201 #F5F7F9, stop:1 #F5F7F9);}"
        "#labelVersion{font:12px \"微软雅黑\";color:#ffffff;}"
        "#labelTotalInfo{color:#495060;font-family:\"微软雅黑\";}"
        "QToolButton{border:1px solid #E3EEF3;border-radius:6px;background-color:#ffffff;font:16px \"微软雅黑\";"
        "color:#495060;padding-top:18px;}"
        "QToolButton:hover{border:1px solid #2BD48D;}"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(40, 30, 40, 40);
    column->setSpacing(0);
    auto *head = new QHBoxLayout;
    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("labelProducName"));
    logo->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/top-logo.png")));
    head->addWidget(logo);
    m_labelVersion = new QLabel(this);
    m_labelVersion->setObjectName(QStringLiteral("labelVersion"));
    QString version;
    DQLaunchContext::GetInstance()->GetVersion(version);
    m_labelVersion->setText(QStringLiteral("版本%1").arg(version));
    head->addWidget(m_labelVersion, 0, Qt::AlignBottom);
    head->addStretch(1);
    column->addLayout(head);
    column->addSpacing(50);

    m_labelTotalInfo = new QLabel(this);
    m_labelTotalInfo->setObjectName(QStringLiteral("labelTotalInfo"));
    m_labelTotalInfo->setAlignment(Qt::AlignCenter);
    // The label is empty until the first reply; the reserved height holds two lines of 40 pixels,
    // so the buttons below stay in place when the text arrives.
    m_labelTotalInfo->setMinimumHeight(90);
    column->addWidget(m_labelTotalInfo);
    column->addSpacing(60);

    auto *entries = new QHBoxLayout;
    entries->setSpacing(60);
    entries->addStretch(1);
    entries->addWidget(makeEntry(QStringLiteral("btnImgScan"), QStringLiteral("扫描题卡"),
                                 QStringLiteral(":/Korvane/Resources/imgs/home-scan.png")));
    entries->addWidget(makeEntry(QStringLiteral("btnScanResult"), QStringLiteral("框选题卡"),
                                 QStringLiteral(":/Korvane/Resources/imgs/home-schema.png")));
    entries->addWidget(makeEntry(QStringLiteral("btnBarcodePrint"), QStringLiteral("条码打印"),
                                 QStringLiteral(":/Korvane/Resources/imgs/home-barcode.png")));
    entries->addStretch(1);
    column->addLayout(entries);
    column->addStretch(1);

    m_statisticsTimer = new QTimer(this);
    m_statisticsTimer->setInterval(60000);
    connect(m_statisticsTimer, &QTimer::timeout, this, &HomePage::loadScanStatistics);
    m_engine = pm::EnginePublic::curInstance();
    // Must come after the buttons exist as named children: it pairs btnImgScan with
    // on_btnImgScan_clicked and so on. Renaming only one side leaves that button without an
    // effect.
    QMetaObject::connectSlotsByName(this);
}

HomePage::~HomePage() = default;

QToolButton *HomePage::makeEntry(const QString &name, const QString &text, const QString &icon)
{
    auto *button = new QToolButton(this);
    button->setObjectName(name);
    button->setText(text);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(64, 64));
    button->setMinimumSize(123, 147);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void HomePage::activate(const QVariantList &) {}

void HomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Deferred to the event loop so that showing the page does not wait for the server request.
    QTimer::singleShot(0, this, &HomePage::loadScanStatistics);
    m_statisticsTimer->start();
}

void HomePage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A load already queued by showEvent is not cancelled here and may still run once.
    m_statisticsTimer->stop();
}

void HomePage::loadScanStatistics()
{
    QString id;
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(id);
    const ServerReply reply = getFromServer(QStringLiteral("/korvane-api/korvane/scannerInfo"),
                                            {{QStringLiteral("norvelID"), id},
                                             {QStringLiteral("platform"), QStringLiteral("PC")},
                                             {QStringLiteral("version"), installedVersion()}});
    // On failure the label keeps its last text, and the timer tries again while the page is
    // visible.
    if (!reply.ok)
        return;
    const QJsonObject result = reply.object.value(QStringLiteral("result")).toObject();
    const QString paragraph = QStringLiteral("<p style=\"font-size:22px;line-height:40px;margin:0px;\">%1</p>");
    // Each arg call fills the lowest marker left, so a dayCount of 3 and then a totalPaperCount of
    // 120 land in %1 and %2 in that order.
    m_labelTotalInfo->setText(
        QStringLiteral("<html><head/><body>")
        + paragraph.arg(QStringLiteral("你今天扫描了 %1 份试卷。").arg(intMember(result, "todayPaperCount")))
        + paragraph.arg(QStringLiteral("Tallmark已经陪你 %1 天了，共扫描了%2 份试卷。")
                            .arg(intMember(result, "dayCount"))
                            .arg(intMember(result, "totalPaperCount")))
        + QStringLiteral("</body></html>"));
}

void HomePage::on_btnImgScan_clicked()
{
    // The instance is null once the main window is destroyed; the click then does nothing.
    if (Korvane *root = Korvane::instance())
        root->navigate(QStringLiteral("/korvane/scanpage"));
}

void HomePage::on_btnScanResult_clicked()
{
    if (Korvane *root = Korvane::instance())
        root->navigate(QStringLiteral("/korvane/schemapage"));
}

void HomePage::on_btnBarcodePrint_clicked()
{
    if (Korvane *root = Korvane::instance())
        root->navigate(QStringLiteral("/korvane/barcodeprintpage"));
}
