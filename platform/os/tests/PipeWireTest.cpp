/*
 * Checks the records exchanged over a local pipe: two ids followed by a payload of fixed size that
 * holds a count and then items, each with its length in front. The writer tests compare exact
 * bytes and require the rest of the payload to stay zero, while the reader tests lay out raw
 * words, including broken ones, and check what is still recovered. The last tests cover pipe
 * names, the access modes of folder and socket, and transfers whose other end has closed.
 */
#include "os/PipeWire.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace wire = platform::pipewire;

std::vector<unsigned char> bytes(std::initializer_list<int> b)
{
    return std::vector<unsigned char>(b.begin(), b.end());
}

std::vector<unsigned char> head(const wire::Record &r, size_t n)
{
    return std::vector<unsigned char>(r.payload(), r.payload() + n);
}

bool zeroFrom(const wire::Record &r, size_t from)
{
    for (size_t i = from; i < wire::kPayloadSize; ++i)
        if (r.payload()[i] != 0)
            return false;
    return true;
}

TEST(PipeWire, RecordHoldsIdsLittleEndian)
{
    wire::Record r;
    r.setRequestId(0x01020304);
    // -2 is 0xfffffffe, so its lowest byte, 0xfe, comes first, at offset 4.
    r.setMethodId(-2);
    EXPECT_EQ(r.bytes[0], 0x04);
    EXPECT_EQ(r.bytes[3], 0x01);
    EXPECT_EQ(r.bytes[4], 0xfe);
    EXPECT_EQ(r.bytes[7], 0xff);
    EXPECT_EQ(r.requestId(), 0x01020304);
    EXPECT_EQ(r.methodId(), -2);
    // The two ids take 8 bytes and the payload 2048.
    EXPECT_EQ(sizeof(r.bytes), 2056u);
}

TEST(PipeWire, CallWithoutArgumentsIsACountOfZero)
{
    wire::Record r;
    wire::PayloadWriter w(r.payload());
    EXPECT_EQ(head(r, 4), bytes({0, 0, 0, 0}));
    EXPECT_TRUE(zeroFrom(r, 0));
}

TEST(PipeWire, WindowHandle4660)
{
    wire::Record r;
    wire::PayloadWriter w(r.payload());
    ASSERT_TRUE(w.addInt(4660));
    // A count of 1, an item length of 4, then 4660 = 0x1234 with its low byte first.
    EXPECT_EQ(head(r, 12), bytes({1, 0, 0, 0, 4, 0, 0, 0, 0x34, 0x12, 0, 0}));
    EXPECT_TRUE(zeroFrom(r, 12));
}

TEST(PipeWire, TextLengthCountsUtf8Bytes)
{
    wire::Record r;
    wire::PayloadWriter w(r.payload());
    const std::string path = "/扫描/a"; // 5 characters, 9 bytes
    ASSERT_TRUE(w.addText(path));
    EXPECT_EQ(head(r, 8), bytes({1, 0, 0, 0, 9, 0, 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.payload() + 8), 9), path);
    // 4 bytes of count, 4 of length and 9 of text end at offset 17.
    EXPECT_TRUE(zeroFrom(r, 17));
}

TEST(PipeWire, EmptyTextIsOneItemOfLengthZero)
{
    wire::Record r;
    wire::PayloadWriter w(r.payload());
    ASSERT_TRUE(w.addText(""));
    EXPECT_EQ(head(r, 8), bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(zeroFrom(r, 8));
}

TEST(PipeWire, ClientInfoAnswer)
{
    wire::Record r;
    wire::PayloadWriter w(r.payload());
    // The four ints form one item of 16 bytes, so the count is 1 and not 4.
    ASSERT_TRUE(w.addInts({3, 0, 0, 0}));
    EXPECT_EQ(head(r, 24), bytes({1, 0, 0, 0, 16, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(zeroFrom(r, 24));
}

TEST(PipeWire, TextThatDoesNotFitIsRefusedAndNothingIsWritten)
{
    wire::Record r;
    wire::PayloadWriter w(r.payload());
    EXPECT_TRUE(w.addText(std::string(2040, 'x'))); // the longest that fits
    wire::Record r2;
    wire::PayloadWriter w2(r2.payload());
    EXPECT_FALSE(w2.addText(std::string(2041, 'x')));
    // Even the count stays 0, so a refused item leaves no trace in the payload.
    EXPECT_TRUE(zeroFrom(r2, 0));
    EXPECT_FALSE(w.addInt(1)); // the payload is full
}

// Each reading case: the payload as written, and what reading it as an int
// and a text (the page-ready arguments) gives.
struct ReadCase
{
    // Becomes part of the test's name, for which gtest takes only letters, digits and underscores.
    const char *name;
    // In order: the item count, the int's length, the int itself and the text's length; the text's
    // bytes follow in tail.
    std::vector<int32_t> words; // payload as int32 words; the rest zero
    std::vector<unsigned char> tail;
    int32_t sheet;
    std::string path;
};

class PageReadyReading : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(PageReadyReading, FollowsTheReadingRules)
{
    const ReadCase &c = GetParam();
    wire::Record r;
    size_t at = 0;
    for (int32_t w : c.words) {
        wire::putInt32(r.payload() + at, w);
        at += 4;
    }
    std::copy(c.tail.begin(), c.tail.end(), r.payload() + at);
    wire::PayloadReader reader(r.payload());
    EXPECT_EQ(reader.nextInt(), c.sheet);
    EXPECT_EQ(reader.nextText(), c.path);
}

// The count is not relied on: 0, 2 and 99 read alike. An int whose length is not 4 gives 0 and
// ends the reading, so the text behind it is empty too. A text length past the end costs only the
// text, and the 7 read before it stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageReadyReading,
    ::testing::Values(ReadCase{"countTwo", {2, 4, 7, 3}, {'a', '/', 'b'}, 7, "a/b"},
                      ReadCase{"countZero", {0, 4, 7, 3}, {'a', '/', 'b'}, 7, "a/b"},
                      ReadCase{"countOther", {99, 4, 7, 3}, {'a', '/', 'b'}, 7, "a/b"},
                      ReadCase{"allZero", {}, {}, 0, ""},
                      ReadCase{"shortInt", {2, 2, 7, 3}, {'a', '/', 'b'}, 0, ""},
                      ReadCase{"negativeLength", {2, -4, 7}, {}, 0, ""},
                      ReadCase{"textRunsPastTheEnd", {2, 4, 7, 5000}, {}, 7, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PipeWire, TextListsKeepWhatCouldBeRead)
{
    // Raw words allow list counts that do not match what follows, such as a negative one.
    auto listPayload = [](std::vector<int32_t> words) {
        wire::Record r;
        for (size_t i = 0; i < words.size(); ++i)
            wire::putInt32(r.payload() + 4 * i, words[i]);
        return r;
    };
    {
        wire::Record r;
        wire::PayloadWriter w(r.payload());
        ASSERT_TRUE(w.addTextList({"A", "扫描仪"}));
        wire::PayloadReader reader(r.payload());
        EXPECT_EQ(reader.nextTextList(), (std::vector<std::string>{"A", "扫描仪"}));
    }
    for (int32_t count : {0, -3}) {
        wire::Record r = listPayload({1, 4, count});
        wire::PayloadReader reader(r.payload());
        EXPECT_TRUE(reader.nextTextList().empty()) << count;
    }
    // Three names, the third's length runs past the item: the first two stay.
    wire::Record r;
    wire::PayloadWriter w(r.payload());
    ASSERT_TRUE(w.addTextList({"one", "two", "three"}));
    // The third name's length lies behind the count and item length (8), the list's own count (4),
    // and "one" and "two" with their lengths (7 each), at offset 26.
    wire::putInt32(r.payload() + 8 + 4 + 7 + 7, 500);
    wire::PayloadReader reader(r.payload());
    EXPECT_EQ(reader.nextTextList(), (std::vector<std::string>{"one", "two"}));
}

TEST(PipeWire, PipeNamesMapIntoAPrivateFolder)
{
    const std::string a = wire::pipePath("//./pipe/abc0client_server");
    const std::string b = wire::pipePath("\\\\.\\pipe\\abc0client_server");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    struct stat st{};
    ASSERT_EQ(::stat(wire::pipeFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An empty name, "..", or one with a separator of either kind could point at the folder itself
    // or outside it, so it gives no path.
    for (const char *bad : {"//./pipe/", "//./pipe/..", "//./pipe/a/b", "//./pipe/a\\b"})
        EXPECT_TRUE(wire::pipePath(bad).empty()) << bad;

    const int listener = wire::listenPipe(a);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The test never accepts the connection; waiting in the listener's queue is enough for
    // connecting to succeed.
    const int client = wire::connectPipe(a);
    EXPECT_GE(client, 0);
    ::close(client);
    ::close(listener);
    ::unlink(a.c_str());
}

TEST(PipeWire, EndOfFileAndShortReadsFailAndAClosedPeerIsNoSignal)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    unsigned char buf[8] = {};
    // Three bytes followed by end of file let the read of four fail at once; without the shutdown
    // it would wait for the fourth byte.
    ASSERT_TRUE(wire::writeAll(fds[0], "abc", 3));
    ::shutdown(fds[0], SHUT_WR);
    EXPECT_FALSE(wire::readExact(fds[1], buf, 4)); // 3 bytes, then end of file
    ::close(fds[1]);
    // Writing to a peer that is gone fails instead of killing the program.
    EXPECT_FALSE(wire::writeAll(fds[0], "abcdef", 6));
    ::close(fds[0]);
}

} // namespace
