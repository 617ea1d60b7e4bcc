/*
 * Checks the debug image writer against a real temporary directory: which levels let an image
 * through, how files are named and numbered, and what permissions the folder ends up with. The
 * fixture points the process-wide configuration at a folder that does not exist yet and sets the
 * level to 3, so a fixture test that expects files lowers the level first. The base name test
 * calls a plain string function and needs no fixture.
 */
#include "recognition/DebugImageLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <regex>

#include <sys/stat.h>

namespace {

class DebugImageLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        folder_ = tmp_.path().toStdString() + "/a/b/image_log";
        config().setFolder(folder_);
        config().setLevel(3);
    }
    // The configuration is a singleton that outlives the fixture, so a level lowered by one test
    // would otherwise carry over into later ones.
    void TearDown() override { config().setLevel(3); }
    static recognition::DebugImageConfig& config() { return recognition::DebugImageConfig::instance(); }

    QTemporaryDir tmp_;
    std::string folder_;
};

TEST_F(DebugImageLogTest, InitialLevelWritesNothingAndMakesNoFolder)
{
    EXPECT_EQ(config().level(), 3);
    bool produced = false;
    for (int level : {0, 1}) {
        recognition::DebugImageWriter w(level, "page_matcher/DefaultResultReader", 10, "f()");
        EXPECT_FALSE(w.admitted());
        // The image is passed as a callable that raises a flag, which proves that a refused write
        // does not even build its image.
        w.write("rotated_img", [&] {
            produced = true;
            return cv::Mat(4, 4, CV_8UC1, cv::Scalar(0));
        });
    }
    EXPECT_FALSE(produced);
    EXPECT_FALSE(QDir(QString::fromStdString(folder_)).exists());
}

TEST_F(DebugImageLogTest, LowerLevelWritesNumberedPngsInAPrivateFolder)
{
    config().setLevel(0);
    recognition::DebugImageWriter w(0, "src/readers/GridScoreReader.cpp", 77, "bool f()");
    w.write("img_grid", cv::Mat(5, 6, CV_8UC1, cv::Scalar(128)));
    w.write("img_removed_grid", cv::Mat(5, 6, CV_8UC1, cv::Scalar(9)));

    struct stat st;
    ASSERT_EQ(stat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // File names begin with the time stamp and then the counter, so sorting by name gives the
    // order of writing that the counter check below relies on.
    const QStringList files = QDir(QString::fromStdString(folder_)).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    const std::regex name(R"((\d{14})_(\d{5})thread\[(\d+)\]GridScoreReader\.cpp\(77\)(img_grid|img_removed_grid)\.png)");
    std::vector<int> counters;
    for (const QString& f : files) {
        std::smatch m;
        const std::string s = f.toStdString();
        ASSERT_TRUE(std::regex_match(s, m, name)) << s;
        counters.push_back(std::stoi(m[2]));
        // cv::Mat takes rows before columns while cv::Size takes width first, so the 5 x 6 matrix
        // comes back as Size(6, 5).
        const cv::Mat back = cv::imread(folder_ + "/" + s, cv::IMREAD_UNCHANGED);
        EXPECT_EQ(back.size(), cv::Size(6, 5));
    }
    EXPECT_EQ(counters[1], counters[0] + 1);
}

TEST_F(DebugImageLogTest, FolderOpenToOthersIsClosedFirst)
{
    config().setLevel(1);
    ASSERT_TRUE(recognition::makeDirectoryPath(folder_));
    // chmod is not subject to the umask, so the folder really is open to everyone before the
    // writer touches it.
    chmod(folder_.c_str(), 0777);
    recognition::DebugImageWriter(1, "x.cpp", 1, "").write("n", cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)));
    struct stat st;
    ASSERT_EQ(stat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DebugImageLog, SourceBaseName)
{
    EXPECT_EQ(recognition::debugImageSourceBase("page_matcher\\DefaultResultReader"), "DefaultResultReader");
    EXPECT_EQ(recognition::debugImageSourceBase("a/b/GridScoreReader"), "GridScoreReader");
    // A backslash wins over a slash: the cut falls after the backslash although a slash follows
    // it. With no separator, or nothing after it, the result is the literal "unknow".
    EXPECT_EQ(recognition::debugImageSourceBase("a\\b/c"), "b/c");
    EXPECT_EQ(recognition::debugImageSourceBase("plain"), "unknow");
    EXPECT_EQ(recognition::debugImageSourceBase("dir/"), "unknow");
}

} // namespace
