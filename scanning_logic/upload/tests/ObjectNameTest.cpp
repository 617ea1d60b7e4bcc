// The object name of a page image: one name for its upload and for every
// result that names it, however the workspace is reached when the paper is
// posted (through a link, through its real path, or moved, so that the
// absolute paths it stored lead nowhere).
#include "upload/UploadQueries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

bool touch(const QString &file)
{
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write("page") == 4;
}

TEST(ObjectNames, AnImageHasOneNameHoweverTheWorkspaceIsReached)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tmp = QDir(dir.path()).canonicalPath();
    const QString real = tmp + QStringLiteral("/real");
    const QString link = tmp + QStringLiteral("/link");        // a link to real
    const QString gone = tmp + QStringLiteral("/gone/ws");     // where real was before it was moved
    const QString batch = QStringLiteral("E1/S1/20240101_1_0e3f");
    const QString page = batch + QStringLiteral("/000001.jpg");
    const QString clip = batch + QStringLiteral("/10/9_1/q1.jpg");
    ASSERT_TRUE(touch(real + QLatin1Char('/') + page));
    ASSERT_TRUE(touch(real + QLatin1Char('/') + clip));
    ASSERT_TRUE(touch(tmp + QStringLiteral("/outside/x.jpg")));
    ASSERT_TRUE(QFile::link(real, link));
    const QString pageName = QStringLiteral("exam/") + page;
    const QString clipName = QStringLiteral("exam/") + clip;
    const QStringList folders{batch};

    struct Case
    {
        const char *what;
        QString root;
        QString path;
        QStringList folders;
        QString object;
    };
    const Case cases[] = {
        {"stored and posted through the same root", real, real + '/' + page, {}, pageName},
        {"stored relative (the upload's remote path)", link, page, {}, pageName},
        {"relative, not clean", real, QStringLiteral("E1/./S1/x/../20240101_1_0e3f/000001.jpg"), {}, pageName},
        {"the root written with a trailing separator", real + '/', real + "//" + page, {}, pageName},
        {"the root written with a detour", tmp + QStringLiteral("/link/../real"), real + '/' + page, {}, pageName},
        // Scanned through one spelling, posted through another.
        {"scanned through the link, posted through the real path", real, link + '/' + page, folders, pageName},
        {"scanned through the real path, posted through the link", link, real + '/' + page, folders, pageName},
        {"a clip scanned through the link, posted through the real path", real, link + '/' + clip, folders, clipName},
        // Links followed where the batch folder is not known: while the files exist.
        {"through the link, no folder known", real, link + '/' + clip, {}, clipName},
        {"through the real path, no folder known", link, real + '/' + page, {}, pageName},
        // Moved: the stored paths lead nowhere; the batch folder places them.
        {"a page of a moved workspace", real, gone + '/' + page, folders, pageName},
        {"a clip of a moved workspace", link, gone + '/' + clip, folders, clipName},
        {"converted from a TIFF page", real, gone + '/' + batch + QStringLiteral("/000002.tif.norvel.png"), folders,
         QStringLiteral("exam/") + batch + QStringLiteral("/000002.tif")},
        {"an old root that holds the batch folder's names", real,
         tmp + '/' + batch + QStringLiteral("/ws/") + page, folders, pageName},
        {"a moved workspace without its folder known", real, gone + '/' + page, {}, QString()},
        // Really outside: no name, never one that climbs out.
        {"a file outside the workspace", real, tmp + QStringLiteral("/outside/x.jpg"), folders, QString()},
        {"a path that climbs out of the root", real, real + QStringLiteral("/../outside/x.jpg"), folders, QString()},
        {"a relative path that climbs out", real, QStringLiteral("E1/../../outside/x.jpg"), folders, QString()},
        {"the root itself", real, link, folders, QString()},
        {"a folder that climbs out is no place", real, gone + QStringLiteral("/x.jpg"), {QStringLiteral("..")},
         QString()},
        {"no path", real, QString(), folders, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = pm::upload::objectNameIn(c.root, c.path, c.folders);
        EXPECT_EQ(name.toStdString(), c.object.toStdString()) << c.path.toStdString();
        EXPECT_FALSE(name.contains(QLatin1String(".."))) << name.toStdString();
    }
}

TEST(ObjectNames, TheImagesOfSurfacesLieInTheirBatchFolders)
{
    EXPECT_EQ(pm::upload::imageFoldersOf({QStringLiteral("E1/S1/b1/000001.jpg"), QStringLiteral("E1/S1/b1/000002.jpg"),
                                          QStringLiteral("E1/S1/b2/./000003.jpg"), QStringLiteral("000004.jpg"),
                                          QStringLiteral("../x/000005.jpg"), QString()}),
              QStringList({QStringLiteral("E1/S1/b1"), QStringLiteral("E1/S1/b2")}));
}

} // namespace
