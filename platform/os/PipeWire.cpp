/*
 * Packs values into fixed-size records and moves those over Unix domain stream sockets. A payload
 * begins with the number of items, and each item is a four-byte length followed by its bytes;
 * PayloadWriter and PayloadReader agree on this layout. Integers are little-endian on any host.
 * Socket files live in a folder private to the user, which pipePath has checked before it gives
 * out a path for connectPipe or listenPipe. Socket functions that fail leave the reason in errno.
 */
#include "PipeWire.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace pipewire {

// Shifts make the byte order independent of the host: 258 is stored as 02 01 00 00, and -1 as four
// bytes of ff.
void putInt32(unsigned char *at, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    at[0] = static_cast<unsigned char>(v & 0xff);
    at[1] = static_cast<unsigned char>((v >> 8) & 0xff);
    at[2] = static_cast<unsigned char>((v >> 16) & 0xff);
    at[3] = static_cast<unsigned char>((v >> 24) & 0xff);
}

int32_t getInt32(const unsigned char *at)
{
    // Widened first, since a top byte of 0x80 or more would overflow a signed int when shifted.
    const uint32_t v = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8)
        | (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
    return static_cast<int32_t>(v);
}

// A record keeps its ids in wire form, the request id in bytes 0 to 3 and the method id in 4 to 7,
// so writeMessage can send the bytes as they are.
int32_t Record::requestId() const { return getInt32(bytes.data()); }
void Record::setRequestId(int32_t id) { putInt32(bytes.data(), id); }
int32_t Record::methodId() const { return getInt32(bytes.data() + 4); }
void Record::setMethodId(int32_t id) { putInt32(bytes.data() + 4, id); }
void Record::clearPayload() { std::memset(payload(), 0, kPayloadSize); }

PayloadWriter::PayloadWriter(unsigned char *payload)
    : payload_(payload)
{
}

bool PayloadWriter::addItem(const unsigned char *data, std::size_t size)
{
    // The size is tested alone first, so that a huge one cannot wrap the sum. A refused item
    // leaves the payload as it was.
    if (size > kPayloadSize || used_ + 4 + size > kPayloadSize)
        return false;
    putInt32(payload_ + used_, static_cast<int32_t>(size));
    // An empty vector may hand over a null pointer, which memcpy must not get.
    if (size > 0)
        std::memcpy(payload_ + used_ + 4, data, size);
    used_ += 4 + size;
    ++count_;
    // The count at the start is rewritten after every item, so the payload is complete after each
    // successful add.
    putInt32(payload_, count_);
    return true;
}

bool PayloadWriter::addInt(int32_t value)
{
    unsigned char b[4];
    putInt32(b, value);
    return addItem(b, 4);
}

bool PayloadWriter::addText(const std::string &utf8)
{
    return addItem(reinterpret_cast<const unsigned char *>(utf8.data()), utf8.size());
}

// Packs the whole list as one item: the number of strings, then each length and its bytes. "a" and
// "bc" make 4 + 5 + 6 = 15 bytes.
bool PayloadWriter::addTextList(const std::vector<std::string> &utf8)
{
    std::vector<unsigned char> item(4);
    putInt32(item.data(), static_cast<int32_t>(utf8.size()));
    for (const std::string &s : utf8) {
        const std::size_t at = item.size();
        item.resize(at + 4 + s.size());
        putInt32(item.data() + at, static_cast<int32_t>(s.size()));
        std::memcpy(item.data() + at + 4, s.data(), s.size());
        // Stops a long list from being built in full; addItem makes the exact check against the
        // room left.
        if (item.size() > kPayloadSize)
            return false;
    }
    return addItem(item.data(), item.size());
}

// No count is stored: the item's length divided by 4 gives it.
bool PayloadWriter::addInts(const std::vector<int32_t> &values)
{
    std::vector<unsigned char> item(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        putInt32(item.data() + 4 * i, values[i]);
    return addItem(item.data(), item.size());
}

PayloadReader::PayloadReader(const unsigned char *payload, std::size_t size)
    : payload_(payload)
    , size_(size)
{
    // Too short even for the item count, so every later read fails.
    if (size_ < 4)
        broken_ = true;
}

// Steps over one item and gives a pointer into the payload, not a copy. Once broken_ is set it
// stays set, so after one malformed item all further reads fail.
bool PayloadReader::nextItem(const unsigned char **data, int32_t *size)
{
    if (broken_ || offset_ + 4 > size_) {
        broken_ = true;
        return false;
    }
    const int32_t length = getInt32(payload_ + offset_);
    // Negative lengths are caught before the cast. The check above guarantees four bytes after
    // offset_, so the subtraction cannot wrap.
    if (length < 0 || static_cast<std::size_t>(length) > size_ - offset_ - 4) {
        broken_ = true;
        return false;
    }
    *data = payload_ + offset_ + 4;
    *size = length;
    offset_ += 4 + static_cast<std::size_t>(length);
    return true;
}

// Gives 0 on failure, the same as a stored 0.
int32_t PayloadReader::nextInt()
{
    const std::vector<int32_t> v = nextInts(1, 4);
    return v.empty() ? 0 : v[0];
}

// Returns either n values or none. A longer item is accepted and its extra bytes are skipped,
// because nextItem has already moved past the whole item.
std::vector<int32_t> PayloadReader::nextInts(int n, int minBytes)
{
    const unsigned char *data = nullptr;
    int32_t size = 0;
    if (!nextItem(&data, &size))
        return {};
    if (size < minBytes || size < 4 * n) {
        broken_ = true;
        return {};
    }
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(getInt32(data + 4 * i));
    return out;
}

std::string PayloadReader::nextText()
{
    const unsigned char *data = nullptr;
    int32_t size = 0;
    if (!nextItem(&data, &size))
        return {};
    return std::string(reinterpret_cast<const char *>(data), static_cast<std::size_t>(size));
}

// A list damaged inside yields the strings read up to that point and does not set broken_; the
// next item can still be read.
std::vector<std::string> PayloadReader::nextTextList()
{
    const unsigned char *data = nullptr;
    int32_t size = 0;
    std::vector<std::string> out;
    if (!nextItem(&data, &size))
        return out;
    if (size < 4)
        return out;
    const int32_t count = getInt32(data);
    std::size_t at = 4;
    const std::size_t end = static_cast<std::size_t>(size);
    // The count is only an upper bound, as each string is checked against the item's end. In the
    // 15-byte example at runs 4, 9, 15.
    for (int32_t i = 0; i < count; ++i) {
        if (at + 4 > end)
            break;
        const int32_t length = getInt32(data + at);
        if (length < 0 || static_cast<std::size_t>(length) > end - at - 4)
            break;
        out.emplace_back(reinterpret_cast<const char *>(data + at + 4), static_cast<std::size_t>(length));
        at += 4 + static_cast<std::size_t>(length);
    }
    return out;
}

std::string pipeFolder()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime != nullptr && runtime[0] != '\0'
        ? std::string(runtime) + "/tallmark-pipes"
        : "/tmp/tallmark-pipes-" + std::to_string(::getuid());
    // An existing folder is fine here, because the checks below look at what is really there.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st{};
    // lstat does not follow links, so a symbolic link in the folder's place is refused, as is a
    // folder of another user.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    // A folder with other permissions is brought to owner-only access, or the call fails.
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}

std::string pipePath(const std::string &pipeName)
{
    std::string name = pipeName;
    // Accepts Windows pipe names as well: "//./pipe/abc" becomes "abc".
    for (const char *prefix : {"//./pipe/", "\\\\.\\pipe\\"}) {
        const std::size_t n = std::strlen(prefix);
        if (name.compare(0, n, prefix) == 0) {
            name = name.substr(n);
            break;
        }
    }
    // What remains must be one plain path component, so the socket cannot land outside the folder.
    // An embedded zero byte would cut the path short in the system calls.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        return {};
    const std::string folder = pipeFolder();
    if (folder.empty())
        return {};
    const std::string path = folder + "/" + name;
    // Equal length is refused too, since the terminating zero needs a place.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return path;
}

namespace {

bool fillAddress(const std::string &path, sockaddr_un *addr)
{
    if (path.empty() || path.size() >= sizeof(addr->sun_path))
        return false;
    // Clearing the structure also supplies the zero after the copied path.
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size());
    return true;
}

} // namespace

int connectPipe(const std::string &path)
{
    sockaddr_un addr{};
    if (!fillAddress(path, &addr)) {
        // An empty path, such as pipePath returns on failure, ends here with the same errno.
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        // close may overwrite errno, so the reason for the failed connect is kept across it.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Removes whatever has the path's name first, because bind fails on an existing socket file, even
// one left by a process that has ended. The caller owns the returned descriptor.
int listenPipe(const std::string &path)
{
    sockaddr_un addr{};
    if (!fillAddress(path, &addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Created with no access for others before anybody can connect.
    const mode_t old = ::umask(0177);
    // The umask belongs to the whole process, so it is put back right after bind, whether that
    // worked or not.
    const int bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// A stream may deliver a message in pieces, so this loops until n bytes are there. On false, the
// bytes already taken are gone from the stream.
bool readExact(int fd, void *buffer, std::size_t n)
{
    auto *p = static_cast<unsigned char *>(buffer);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            errno = ECONNRESET; // the peer closed: no more bytes will come
        return false;
    }
    return true;
}

bool writeAll(int fd, const void *buffer, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(buffer);
    std::size_t sent = 0;
    while (sent < n) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE,
        // which would end the process by default.
        const ssize_t r = ::send(fd, p + sent, n - sent, MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        return false;
    }
    return true;
}

// The kind and the record go out in separate writes, so threads sharing a descriptor must take
// turns. After false, part of the message may already be sent.
bool writeMessage(int fd, int32_t kind, const Record &record)
{
    unsigned char word[4];
    putInt32(word, kind);
    return writeAll(fd, word, 4) && writeAll(fd, record.bytes.data(), record.bytes.size());
}

void shutdownAndClose(int fd)
{
    // Lets callers pass the -1 of a failed connectPipe or listenPipe.
    if (fd < 0)
        return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace pipewire
} // namespace platform
