#pragma once

// The wire format between the scanner feeder and the scan daemon, and the
// local sockets that carry it. A message is a 4-byte kind word (11 request,
// 12 response) followed by one fixed 2056-byte record: request id, method id
// and a 2048-byte payload. Every integer is a little-endian int32.
//
// Payload: an item count, then per item its byte length and its bytes. An int
// is 4 bytes, a text is UTF-8 without terminator, a text list is an element
// count followed by (length, UTF-8 bytes) per element. Whatever follows the
// encoded items is zero.
//
// Each "pipe" is a Unix-domain stream socket in a folder that only its owner
// may enter; the socket files themselves are 0600.

#include "PlatformOsExport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace pipewire {

constexpr int32_t kRequest = 11;
constexpr int32_t kResponse = 12;
constexpr std::size_t kRecordSize = 2056;
constexpr std::size_t kPayloadSize = 2048;

struct PLATFORM_OS_EXPORT Record
{
    std::array<unsigned char, kRecordSize> bytes{};

    int32_t requestId() const;
    void setRequestId(int32_t id);
    int32_t methodId() const;
    void setMethodId(int32_t id);
    unsigned char *payload() { return bytes.data() + 8; }
    const unsigned char *payload() const { return bytes.data() + 8; }
    void clearPayload();
};

PLATFORM_OS_EXPORT void putInt32(unsigned char *at, int32_t value);
PLATFORM_OS_EXPORT int32_t getInt32(const unsigned char *at);

// Writes items into a zeroed payload. An item that does not fit is refused
// (false) and leaves the payload as it was; the payload never overflows.
class PLATFORM_OS_EXPORT PayloadWriter
{
public:
    explicit PayloadWriter(unsigned char *payload);
    bool addInt(int32_t value);
    bool addText(const std::string &utf8);
    bool addTextList(const std::vector<std::string> &utf8);
    bool addInts(const std::vector<int32_t> &values); // one item of several int32
    int count() const { return count_; }

private:
    bool addItem(const unsigned char *data, std::size_t size);
    unsigned char *payload_;
    std::size_t used_ = 4;
    int count_ = 0;
};

// Reads items in order. The item count is skipped. An item that is missing,
// too short for its type, or whose length is negative or runs past the end
// gives the default (0, empty), and so does every item after it.
class PLATFORM_OS_EXPORT PayloadReader
{
public:
    explicit PayloadReader(const unsigned char *payload, std::size_t size = kPayloadSize);
    int32_t nextInt();
    std::string nextText();
    std::vector<std::string> nextTextList();
    // The first n int32 of the next item, which must hold at least minBytes.
    std::vector<int32_t> nextInts(int n, int minBytes);

private:
    bool nextItem(const unsigned char **data, int32_t *size);
    const unsigned char *payload_;
    std::size_t size_;
    std::size_t offset_ = 4;
    bool broken_ = false;
};

// The folder that holds the sockets: $XDG_RUNTIME_DIR/tallmark-pipes, or
// /tmp/tallmark-pipes-<uid> without a runtime folder; created 0700 and
// refused when it is not a folder of this user with that mode.
PLATFORM_OS_EXPORT std::string pipeFolder();
// "//./pipe/NAME" or "\\.\pipe\NAME" (or a bare NAME) to its socket path.
// Empty when NAME is not one plain file name.
PLATFORM_OS_EXPORT std::string pipePath(const std::string &pipeName);

// Connects to a listening socket; -1 with errno set when nobody listens.
PLATFORM_OS_EXPORT int connectPipe(const std::string &path);
// Removes a stale socket file, binds, makes the file 0600 and listens.
PLATFORM_OS_EXPORT int listenPipe(const std::string &path);
// Reads exactly n bytes. End of file (the peer closed) and errors are
// failures; a short read never counts as a whole one.
PLATFORM_OS_EXPORT bool readExact(int fd, void *buffer, std::size_t n);
// Writes all n bytes; a closed peer is a failure, never a SIGPIPE.
PLATFORM_OS_EXPORT bool writeAll(int fd, const void *buffer, std::size_t n);
// One message: the kind word, then the record.
PLATFORM_OS_EXPORT bool writeMessage(int fd, int32_t kind, const Record &record);
// Wakes a thread blocked on fd and closes it.
PLATFORM_OS_EXPORT void shutdownAndClose(int fd);

} // namespace pipewire
} // namespace platform
