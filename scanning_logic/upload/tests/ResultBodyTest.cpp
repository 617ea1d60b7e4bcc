/*
 * Builds result bodies from stored surface results and checks them against golden files, along
 * with the object names and references an engine gives to image paths. A stored result has @ROOT@
 * replaced by the temporary workspace root, goes through buildResultJson, and has the root turned
 * back into @ROOT@ before the comparison, so the golden files do not depend on where the workspace
 * lies. Both engines are made without a database access object or a thread pool and are never
 * started; SetUp gives them the same workspace root.
 */
#include "upload/UploadEngine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

QString readData(const QString &name, const QString &root)
{
    QFile f(QStringLiteral(UPLOAD_TEST_DATA "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QString text = QString::fromUtf8(f.readAll()).replace(QStringLiteral("@ROOT@"), root);
    // Stored results are compact.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? QString::fromUtf8(doc.toJson(QJsonDocument::Compact)) : text;
}

class ResultBody : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = QDir(dir.path()).absolutePath();
        own.setWorkspace(root, QString());
        third.setWorkspace(root, QString());
    }

    // Compares with the golden file (the workspace root written as @ROOT@);
    // TALLMARK_UPDATE_GOLDEN=1 rewrites it.
    void expectGolden(QString body, const QString &golden)
    {
        body.replace(root, QStringLiteral("@ROOT@"));
        const QString path = QStringLiteral(UPLOAD_TEST_DATA "/") + golden;
        // Only the presence of the variable is tested, so even the value 0 rewrites the file. It
        // is closed at the end of this block, before it is read back, and such a run compares the
        // body with itself.
        if (qEnvironmentVariableIsSet("TALLMARK_UPDATE_GOLDEN")) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(body.toUtf8() + '\n');
        }
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(body.toStdString(), QString::fromUtf8(in.readAll()).trimmed().toStdString());
    }

    // Declared before the engines, so the folder is removed only after they are destroyed.
    QTemporaryDir dir;
    QString root;
    pm::NorvelUploadEngine own{QStringLiteral("E1_S1_1"), 1, {}, nullptr, {}};
    pm::ThirdCardUploadEngine third{QStringLiteral("E2_S2_1"), 1, {}, nullptr, {}};
};

TEST_F(ResultBody, OwnCardMatchesGolden)
{
    const QString body = own.buildResultJson(
        QStringLiteral("1"), QStringLiteral("20240001"),
        {readData(QStringLiteral("own_surface1.json"), root), QString(), readData(QStringLiteral("own_surface2.json"), root)});
    expectGolden(body, QStringLiteral("own_golden.json"));
}

TEST_F(ResultBody, OtherLayoutMatchesGolden)
{
    const QString body = third.buildResultJson(
        QStringLiteral("0"), QStringLiteral("U-7"),
        {readData(QStringLiteral("third_surface1.json"), root), QString(), readData(QStringLiteral("third_surface2.json"), root)});
    expectGolden(body, QStringLiteral("third_golden.json"));
}

TEST_F(ResultBody, PaperWithoutQuestionsHasEmptyLists)
{
    const QJsonObject paper = QJsonDocument::fromJson(own.buildResultJson(QStringLiteral("0"), QStringLiteral("k"), {}).toUtf8())
                                  .object()
                                  .value(QStringLiteral("ParseResultList"))
                                  .toArray()
                                  .at(0)
                                  .toObject();
    EXPECT_TRUE(paper.value(QStringLiteral("recognitionResult")).toArray().isEmpty());
    // toArray() turns a missing value into an empty array, so isArray() is what proves that the
    // list is there.
    EXPECT_TRUE(paper.value(QStringLiteral("studCutInfo")).toObject().value(QStringLiteral("stitchInfos")).isArray());
    EXPECT_TRUE(paper.value(QStringLiteral("studCutInfo")).toObject().value(QStringLiteral("stitchInfos")).toArray().isEmpty());
}

TEST_F(ResultBody, ObjectNamesAndReferences)
{
    struct Case
    {
        QString path;
        const char *object;
    };
    // The suffix .norvel.png is cut off, giving 000002.jpg, but only in lower case:
    // 000003.jpg.NORVEL.png keeps its whole name. A relative path counts from the workspace root,
    // so a/../../000006.png ends one level above it and gets no name.
    const Case cases[] = {
        {root + QStringLiteral("/a/b/000001.png"), "exam/a/b/000001.png"},
        {root + QStringLiteral("/a/b/000002.jpg.norvel.png"), "exam/a/b/000002.jpg"},
        {root + QStringLiteral("/a/b/000003.jpg.NORVEL.png"), "exam/a/b/000003.jpg.NORVEL.png"},
        {QStringLiteral("a/./b/000004.png"), "exam/a/b/000004.png"},
        {QString(), ""},
        // Outside the workspace: neither a name nor a reference.
        {root + QStringLiteral("/../outside/000005.png"), ""},
        {QStringLiteral("a/../../000006.png"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(own.objectNameOf(c.path).toStdString(), c.object);
        // An empty name must give an empty reference, not a bare norvel-cp@ prefix.
        EXPECT_EQ(own.remoteImageUrl(c.path).toStdString(),
                  *c.object ? std::string("norvel-cp@") + c.object : std::string());
    }
}

} // namespace
