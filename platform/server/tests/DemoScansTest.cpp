// The demo scan folders: every kind of paper is there, each sheet file is
// written, papers have all their sides except the one with a missing page,
// and the expected counts agree with the sheets.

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
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess run;
    run.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-demo-scans"), {out.path(), QStringLiteral("3")});
    ASSERT_TRUE(run.waitForFinished(120000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    for (const char *folder : {"import", "scanner"}) {
        const QDir dir(out.filePath(QString::fromLatin1(folder)));
        QFile f(dir.filePath(QStringLiteral("truth.json")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << folder;
        const QJsonObject truth = QJsonDocument::fromJson(f.readAll()).object();
        QMap<int, int> sidesOfPaper;
        QMap<int, QString> statusOfPaper;
        QSet<QString> kinds;
        for (const QJsonValue &v : truth.value("sheets").toArray()) {
            const QJsonObject s = v.toObject();
            const QFileInfo file(dir.filePath(s.value("file").toString()));
            EXPECT_TRUE(file.exists() && file.size() > 1000) << file.filePath().toStdString();
            ++sidesOfPaper[s.value("paper").toInt()];
            statusOfPaper[s.value("paper").toInt()] = s.value("status").toString();
            kinds << s.value("kind").toString();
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
                                     "blank", "bulk"})
                EXPECT_TRUE(kinds.contains(QString::fromLatin1(kind))) << kind;
            EXPECT_EQ(normal, 4 + 3);
        }
        // Whole papers have both sides of the card; the others one sheet.
        for (auto it = sidesOfPaper.cbegin(); it != sidesOfPaper.cend(); ++it) {
            const QString status = statusOfPaper.value(it.key());
            const bool single = status == QStringLiteral("题卡缺页") || status == QStringLiteral("考试科目异常")
                                || status == QStringLiteral("识别失败");
            EXPECT_EQ(it.value(), single ? 1 : 2) << folder << " paper " << it.key();
        }
    }
}
