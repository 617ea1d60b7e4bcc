// Ferrandel: stores one local file in object storage.
//
//   Ferrandel <local file> <object name>
//
// PUTs the file to <object storage base>/<object name> and exits 0 only when
// the store answered with a 2xx status. FERRANDEL_STORAGE_URL gives the base
// address (the upload engine passes its setting so); without it the setting
// "App/ObjectStorage" is read through a helper module loaded only then.
//
// The program is started once per page image, so it starts lean: plain C++
// and POSIX, no Qt, a plain HTTP/1.1 PUT over one connection (the stand-in
// store speaks plain HTTP on loopback).
//
// Exit codes: 0 stored, 1 failure provoked for a test, 2 wrong arguments,
// 3 unsafe object name, 4 unreadable file, 5 no storage address, 6 the store
// answered with a status other than 2xx, 7 the store refused the
// connection, 8 the store gave no answer in time (30 s to connect, 60 s for
// the status line), 9 the store could not be reached otherwise (its name
// not found, no route, the connection lost before an answer). The upload
// engine tells 7 to 9 as no answer from the store.
//
// Test hooks (environment):
//   FERRANDEL_FAKE_MODE   fail | crash | hang | hang:<ms>   (hang:<ms> then uploads)
//   FERRANDEL_FAKE_MATCH  apply the mode only to object names containing one of
//                         these texts (separated by ",")
//   FERRANDEL_CALL_LOG    file to which one line per call is appended:
//                         "<object name>\t<local file>\t<mode>"
#include "ObjectName.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Exit {
    Stored = 0,
    Provoked = 1,
    Usage = 2,
    BadName = 3,
    BadFile = 4,
    NoStorage = 5,
    StoreRefused = 6,
    ConnectionRefused = 7,
    NoAnswerInTime = 8,
    Unreachable = 9
};

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

void logCall(const std::string &object, const std::string &file, const std::string &mode)
{
    const std::string path = env("FERRANDEL_CALL_LOG");
    if (path.empty())
        return;
    const std::string line = object + '\t' + file + '\t' + mode + '\n';
    // One write with O_APPEND, so lines of concurrent runs never mix.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

int fail(int code, const std::string &message)
{
    std::fprintf(stderr, "Ferrandel: %s\n", message.c_str());
    return code;
}

bool readFile(const std::string &path, std::string &out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// The setting "App/ObjectStorage", read by the helper module next to this
// program (it brings the settings library, which this program does not load
// when the address comes from the environment).
std::string storageSetting(const char *argv0)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return std::string();
    std::string dir(self, static_cast<size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    void *module = ::dlopen((dir + "libferrandel_settings.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "Ferrandel: %s\n", ::dlerror());
        return std::string();
    }
    using Lookup = int (*)(const char *, char *, int);
    const auto lookup = reinterpret_cast<Lookup>(::dlsym(module, "ferrandel_object_storage"));
    char value[4096] = {};
    const int size = lookup ? lookup(argv0, value, sizeof value) : -1;
    return size > 0 && size < int(sizeof value) ? std::string(value, static_cast<size_t>(size)) : std::string();
}

struct Address
{
    std::string host;
    std::string port = "80";
    std::string target; // path and query, as sent
};

// Splits an http:// address; false for anything else.
bool parseHttpUrl(const std::string &url, Address &out, std::string &error)
{
    const size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0) {
        error = "the object storage address is not a URL";
        return false;
    }
    std::string scheme = url.substr(0, sep);
    for (char &c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http") {
        error = "only http:// object storage addresses are supported";
        return false;
    }
    const size_t pathStart = url.find('/', sep + 3);
    std::string authority = url.substr(sep + 3, pathStart == std::string::npos ? std::string::npos : pathStart - sep - 3);
    out.target = pathStart == std::string::npos ? std::string("/") : url.substr(pathStart);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    size_t portSep = std::string::npos;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            error = "the object storage address is not a URL";
            return false;
        }
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            portSep = close + 1;
    } else {
        portSep = authority.find(':');
        out.host = authority.substr(0, portSep);
    }
    if (portSep != std::string::npos) {
        const std::string port = authority.substr(portSep + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos
            || std::stoi(port) > 65535) {
            error = "the object storage address is not a URL";
            return false;
        }
        out.port = port;
    }
    if (out.host.empty()) {
        error = "the object storage address is not a URL";
        return false;
    }
    return true;
}

// A connected socket, or -1 with the reason and its errno (ETIMEDOUT when
// none came in time).
int connectTo(const Address &a, int timeoutMs, std::string &error, int &cause)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &found);
    if (rc != 0) {
        error = ::gai_strerror(rc);
        cause = 0;
        return -1;
    }
    int fd = -1;
    for (addrinfo *ai = found; ai; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            error = std::strerror(errno);
            cause = errno;
            continue;
        }
        int result = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (result < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            result = ::poll(&p, 1, timeoutMs) == 1 ? 0 : -1;
            int soError = result == 0 ? 0 : ETIMEDOUT;
            socklen_t len = sizeof soError;
            if (result == 0)
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            if (soError != 0) {
                errno = soError;
                result = -1;
            }
        }
        if (result == 0)
            break;
        error = std::strerror(errno);
        cause = errno;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

bool sendAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The status code of the reply's status line; -1 for an answer that has
// none; 0 when nothing came, with timedOut set when the wait for it ran out
// (else the connection ended).
int readStatus(int fd, int timeoutMs, bool &timedOut)
{
    std::string reply;
    char buffer[4096];
    timedOut = false;
    while (reply.find("\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 1) {
            timedOut = ready == 0;
            break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    if (reply.empty())
        return 0;
    timedOut = false;
    const std::string line = reply.substr(0, reply.find("\r\n"));
    if (line.compare(0, 5, "HTTP/") != 0)
        return -1;
    const size_t space = line.find(' ');
    const int status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    return status > 0 ? status : -1;
}

} // namespace

int main(int argc, char **argv)
{
    const pid_t parentAtStart = ::getppid();
    if (argc != 3)
        return fail(Usage, "usage: Ferrandel <local file> <object name>");
    const std::string file = argv[1];
    const std::string object = argv[2];

    std::string mode = env("FERRANDEL_FAKE_MODE");
    const std::string match = env("FERRANDEL_FAKE_MATCH");
    if (!match.empty()) {
        bool hit = false;
        size_t start = 0;
        for (;;) {
            const size_t end = match.find(',', start);
            const std::string m = match.substr(start, end == std::string::npos ? std::string::npos : end - start);
            hit = hit || (!m.empty() && object.find(m) != std::string::npos);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        if (!hit)
            mode.clear();
    }
    if (mode.compare(0, 4, "hang") == 0) {
        // A hung run never outlives whoever waits for it (also when that one
        // died before this line).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parentAtStart)
            return fail(Provoked, "the caller has gone");
    }
    // Logged once the run is tied to its caller, so a test that saw the line
    // may kill the caller.
    logCall(object, file, mode);

    if (!ferrandel::isSafeObjectName(object))
        return fail(BadName, "the object name must be a relative path without \"..\"");

    if (mode == "fail")
        return fail(Provoked, "failure provoked by FERRANDEL_FAKE_MODE");
    if (mode == "crash") {
        // Dies of SIGABRT as a crashing uploader does, past any handler that
        // would report it instead (the sanitizer build's).
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    if (mode == "hang") {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (mode.compare(0, 5, "hang:") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(mode.c_str() + 5)));

    std::string data;
    if (!readFile(file, data))
        return fail(BadFile, "cannot read the local file");

    std::string base = env("FERRANDEL_STORAGE_URL");
    if (base.empty())
        base = storageSetting(argv[0]);
    if (base.empty())
        return fail(NoStorage, "no object storage address is set (App/ObjectStorage)");
    Address address;
    std::string error;
    if (!parseHttpUrl(ferrandel::objectUrl(base, object), address, error))
        return fail(NoStorage, error);

    int cause = 0;
    const int fd = connectTo(address, 30000, error, cause);
    if (fd < 0)
        return fail(cause == ECONNREFUSED ? ConnectionRefused : cause == ETIMEDOUT ? NoAnswerInTime : Unreachable,
                    "cannot reach the store: " + error);
    const std::string host = address.host.find(':') != std::string::npos ? '[' + address.host + ']' : address.host;
    const std::string request = "PUT " + address.target + " HTTP/1.1\r\nHost: " + host + ':' + address.port
                                + "\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                                + std::to_string(data.size()) + "\r\nConnection: close\r\n\r\n";
    const bool sent = sendAll(fd, request) && sendAll(fd, data);
    bool timedOut = false;
    const int status = sent ? readStatus(fd, 60000, timedOut) : 0;
    ::close(fd);
    if (status == 0)
        return timedOut ? fail(NoAnswerInTime, "the store gave no answer within 60 s")
                        : fail(Unreachable, "the connection to the store ended before an answer");
    if (status < 200 || status >= 300)
        return fail(StoreRefused, status < 0 ? std::string("the store's answer has no HTTP status")
                                             : "the store answered " + std::to_string(status));
    return Stored;
}
