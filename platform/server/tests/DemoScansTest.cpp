// The demo scan folders: every kind of paper is there, each sheet file is
// written, papers have all their sides except the one with a missing page,
// all papers of one student in a folder are one duplicate paper, the blank
// sheet and the page of another layout are what the recognition makes of
// them, and the expected counts agree with the sheets.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

TEST(DemoScans, FoldersWithTheirTruth)
{
    // Bulk papers go through the 50 students from the roster's eleventh on,
    // so the first two of them come round again.
    constexpr int kBulk = 52;
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess run;
    run.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-demo-scans"), {out.path(), QString::number(kBulk)});
    ASSERT_TRUE(run.waitForFinished(120000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    for (const char *folder : {"import", "scanner"}) {
        const QDir dir(out.filePath(QString::fromLatin1(folder)));
        QFile f(dir.filePath(QStringLiteral("truth.json")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << folder;
        const QJsonObject truth = QJsonDocument::fromJson(f.readAll()).object();
        QMap<int, int> sidesOfPaper;
        QMap<int, QString> statusOfPaper;
        QMap<QString, QSet<int>> papersOfKind;
        for (const QJsonValue &v : truth.value("sheets").toArray()) {
            const QJsonObject s = v.toObject();
            const QFileInfo file(dir.filePath(s.value("file").toString()));
            EXPECT_TRUE(file.exists() && file.size() > 1000) << file.filePath().toStdString();
            const int paper = s.value("paper").toInt();
            papersOfKind[s.value("kind").toString()].insert(paper);
            if (paper == 0)
                continue;
            ++sidesOfPaper[paper];
            if (statusOfPaper.contains(paper)) {
                EXPECT_EQ(statusOfPaper.value(paper), s.value("status").toString()) << folder << " paper " << paper;
            }
            statusOfPaper[paper] = s.value("status").toString();
        }
        const QJsonObject expected = truth.value("expected").toObject();
        EXPECT_EQ(expected.value("papers").toInt(), sidesOfPaper.size()) << folder;
        int normal = 0, absent = 0, exceptions = 0;
        for (const QString &status : statusOfPaper)
            (status == "normal" ? normal : status == "absent" ? absent : exceptions) += 1;
        EXPECT_EQ(expected.value("normal").toInt(), normal) << folder;
        EXPECT_EQ(expected.value("absent").toInt(), absent) << folder;
        EXPECT_EQ(expected.value("exceptions").toInt(), exceptions) << folder;
        if (QLatin1String(folder) == QLatin1String("import")) {
            for (const char *kind : {"normal", "absent", "duplicate", "not in the roster", "other subject", "missing page",
                                     "blank", "bulk", "laid by hand"})
                EXPECT_TRUE(papersOfKind.contains(QString::fromLatin1(kind))) << kind;
            // The two papers of one student in a row are one duplicate paper;
            // so are the bulk papers of a student who comes round again.
            const auto one = [&](const char *kind) {
                const QSet<int> papers = papersOfKind.value(QString::fromLatin1(kind));
                return papers.size() == 1 ? *papers.cbegin() : -1;
            };
            EXPECT_EQ(statusOfPaper.value(one("duplicate")), QStringLiteral("试卷重复"));
            EXPECT_EQ(one("blank"), 0) << "the blank sheet belongs to no paper";
            EXPECT_EQ(statusOfPaper.value(one("other subject")), QStringLiteral("识别失败"));
            EXPECT_EQ(statusOfPaper.value(one("not in the roster")), QStringLiteral("考生未找到"));
            EXPECT_EQ(statusOfPaper.value(one("missing page")), QStringLiteral("题卡缺页"));
            EXPECT_EQ(papersOfKind.value("bulk").size(), 50);
            // The side found only by hand fails alone; the other side is a
            // missing-page paper.
            QStringList byHand;
            for (int paper : papersOfKind.value("laid by hand"))
                byHand << statusOfPaper.value(paper);
            byHand.sort();
            EXPECT_EQ(byHand, QStringList({QStringLiteral("识别失败"), QStringLiteral("题卡缺页")}));
            EXPECT_EQ(normal, 4 + 48);
            EXPECT_EQ(expected.value("papers").toInt(), 4 + 1 + 1 + 1 + 1 + 1 + 2 + 50);
        } else {
            EXPECT_EQ(exceptions, 0);
        }
        // Whole papers have both sides of the card, duplicates twice that;
        // the others one sheet.
        for (auto it = sidesOfPaper.cbegin(); it != sidesOfPaper.cend(); ++it) {
            const QString status = statusOfPaper.value(it.key());
            const bool single = status == QStringLiteral("题卡缺页") || status == QStringLiteral("识别失败");
            EXPECT_EQ(it.value(), single ? 1 : status == QStringLiteral("试卷重复") ? 4 : 2) << folder << " paper " << it.key();
        }
    }
}
