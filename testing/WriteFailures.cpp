/*
 * Makes writes fail on demand in two ways that do not depend on each other. One lowers the
 * process's file-size limit for as long as an object lives. The other registers a wrapper around
 * SQLite's default VFS: each file opened through it remembers its path, every call is forwarded to
 * the inner file, and a write is first checked against the path prefixes that are marked full. The
 * prefixes, a flag and the refusal count are shared by the whole process, so install() has to come
 * before the connections that are to be affected.
 */
#include "WriteFailures.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace tallmark::test {

// m_ok stays false on each early way out, and the destructor then restores nothing. The old limit
// and the old signal action are saved here, before either is replaced for good.
FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (getrlimit(RLIMIT_FSIZE, &m_old) != 0 || sigaction(SIGXFSZ, &ignore, &m_oldAction) != 0)
        return;
    struct rlimit limited = m_old;
    limited.rlim_cur = bytes;
    // The kernel rejects a soft limit above the hard one, so a larger request is cut down to the
    // hard limit.
    if (m_old.rlim_max != RLIM_INFINITY && bytes > m_old.rlim_max)
        limited.rlim_cur = m_old.rlim_max;
    m_ok = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    // The destructor skips its work when m_ok is false, so the signal action already replaced has
    // to be put back here.
    if (!m_ok)
        sigaction(SIGXFSZ, &m_oldAction, nullptr);
}

FileSizeLimit::~FileSizeLimit()
{
    if (!m_ok)
        return;
    // The limit goes back first: with the old signal action restored while the low limit still
    // held, a write on another thread could end the process.
    setrlimit(RLIMIT_FSIZE, &m_old);
    sigaction(SIGXFSZ, &m_oldAction, nullptr);
}

namespace {

// The start of the paths whose files refuse writes (a folder with its
// trailing '/', or a database file's path; "" none), and the count of
// refusals.
std::mutex g_folderMutex;
// Both strings are read and written under g_folderMutex only.
std::string g_fullFolder, g_fullFolderAsGiven; // canonical, and as the caller named it
std::atomic<bool> g_anyFull{false};
std::atomic<int> g_refused{0};

sqlite3_vfs *g_inner = nullptr;
// SQLite keeps the pointer it is given at registration, so this has to outlive every connection,
// hence static storage.
sqlite3_vfs g_vfs;

// A file of the layer: the inner file follows it in the same allocation.
struct LayerFile
{
    // Has to stay the first member: SQLite passes sqlite3_file pointers, and layer() casts them
    // straight back to LayerFile.
    sqlite3_file base;
    char path[1024];
    sqlite3_file *inner() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

LayerFile *layer(sqlite3_file *f) { return reinterpret_cast<LayerFile *>(f); }
sqlite3_file *innerOf(sqlite3_file *f) { return layer(f)->inner(); }

// Compares by prefix: "/tmp/a/" matches "/tmp/a/x.db" but not "/tmp/ab/x.db". While nothing is
// marked full, the atomic flag answers without taking the lock.
bool refuses(const LayerFile *f)
{
    if (!g_anyFull.load())
        return false;
    std::lock_guard<std::mutex> lock(g_folderMutex);
    for (const std::string *folder : {&g_fullFolder, &g_fullFolderAsGiven})
        if (!folder->empty() && std::strncmp(f->path, folder->c_str(), folder->size()) == 0)
            return true;
    return false;
}

int xClose(sqlite3_file *f) { return innerOf(f)->pMethods->xClose(innerOf(f)); }
int xRead(sqlite3_file *f, void *p, int n, sqlite3_int64 off)
{
    return innerOf(f)->pMethods->xRead(innerOf(f), p, n, off);
}
// A refused write never reaches the inner file, so nothing of it is stored. Only this method
// refuses; reads, truncation, syncs and locks go through even while the path is marked full.
int xWrite(sqlite3_file *f, const void *p, int n, sqlite3_int64 off)
{
    if (refuses(layer(f))) {
        ++g_refused;
        return SQLITE_FULL;
    }
    return innerOf(f)->pMethods->xWrite(innerOf(f), p, n, off);
}
int xTruncate(sqlite3_file *f, sqlite3_int64 size) { return innerOf(f)->pMethods->xTruncate(innerOf(f), size); }
int xSync(sqlite3_file *f, int flags) { return innerOf(f)->pMethods->xSync(innerOf(f), flags); }
int xFileSize(sqlite3_file *f, sqlite3_int64 *size) { return innerOf(f)->pMethods->xFileSize(innerOf(f), size); }
int xLock(sqlite3_file *f, int lock) { return innerOf(f)->pMethods->xLock(innerOf(f), lock); }
int xUnlock(sqlite3_file *f, int lock) { return innerOf(f)->pMethods->xUnlock(innerOf(f), lock); }
int xCheckReservedLock(sqlite3_file *f, int *out)
{
    return innerOf(f)->pMethods->xCheckReservedLock(innerOf(f), out);
}
int xFileControl(sqlite3_file *f, int op, void *arg) { return innerOf(f)->pMethods->xFileControl(innerOf(f), op, arg); }
int xSectorSize(sqlite3_file *f) { return innerOf(f)->pMethods->xSectorSize(innerOf(f)); }
int xDeviceCharacteristics(sqlite3_file *f) { return innerOf(f)->pMethods->xDeviceCharacteristics(innerOf(f)); }
int xShmMap(sqlite3_file *f, int page, int size, int extend, void volatile **out)
{
    return innerOf(f)->pMethods->xShmMap(innerOf(f), page, size, extend, out);
}
int xShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    return innerOf(f)->pMethods->xShmLock(innerOf(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file *f) { innerOf(f)->pMethods->xShmBarrier(innerOf(f)); }
int xShmUnmap(sqlite3_file *f, int deleteFlag) { return innerOf(f)->pMethods->xShmUnmap(innerOf(f), deleteFlag); }
int xFetch(sqlite3_file *f, sqlite3_int64 off, int n, void **out)
{
    return innerOf(f)->pMethods->xFetch(innerOf(f), off, n, out);
}
int xUnfetch(sqlite3_file *f, sqlite3_int64 off, void *p) { return innerOf(f)->pMethods->xUnfetch(innerOf(f), off, p); }

// The methods of the layer's files, one table per version of the inner
// files' methods (the versions add methods at the end).
sqlite3_io_methods g_methods[4];

int xOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags)
{
    LayerFile *file = layer(f);
    // SQLite calls xClose on a file whose pMethods is set, even after a failed open, so this stays
    // null until the inner file is known to have methods.
    file->base.pMethods = nullptr;
    file->path[0] = 0;
    // SQLite passes a null name for some temporary files. Their path stays empty, matches no
    // prefix, and so their writes are not refused.
    if (name)
        std::strncpy(file->path, name, sizeof file->path - 1);
    file->path[sizeof file->path - 1] = 0;
    const int rc = g_inner->xOpen(g_inner, name, file->inner(), flags, outFlags);
    const sqlite3_io_methods *innerMethods = file->inner()->pMethods;
    if (innerMethods) {
        // Clamped to the tables that exist: 0 gives 1, and 4 gives 3. Entry 0 of g_methods is not
        // used.
        const int version = innerMethods->iVersion < 1 ? 1 : innerMethods->iVersion > 3 ? 3 : innerMethods->iVersion;
        file->base.pMethods = &g_methods[version];
    }
    return rc;
}

} // namespace

bool SqliteDiskFull::install()
{
    // The static initialiser runs once, even with several threads calling, and later calls return
    // its first result, a failure included.
    static const bool installed = [] {
        g_inner = sqlite3_vfs_find(nullptr);
        if (!g_inner)
            return false;
        for (int version = 1; version <= 3; ++version) {
            sqlite3_io_methods &m = g_methods[version];
            m = sqlite3_io_methods{};
            m.iVersion = version;
            m.xClose = xClose;
            m.xRead = xRead;
            m.xWrite = xWrite;
            m.xTruncate = xTruncate;
            m.xSync = xSync;
            m.xFileSize = xFileSize;
            m.xLock = xLock;
            m.xUnlock = xUnlock;
            m.xCheckReservedLock = xCheckReservedLock;
            m.xFileControl = xFileControl;
            m.xSectorSize = xSectorSize;
            m.xDeviceCharacteristics = xDeviceCharacteristics;
            if (version >= 2) {
                m.xShmMap = xShmMap;
                m.xShmLock = xShmLock;
                m.xShmBarrier = xShmBarrier;
                m.xShmUnmap = xShmUnmap;
            }
            if (version >= 3) {
                m.xFetch = xFetch;
                m.xUnfetch = xUnfetch;
            }
        }
        // Everything but the opening of files is the inner layer's.
        g_vfs = *g_inner;
        g_vfs.pNext = nullptr;
        g_vfs.zName = "tallmark-disk-full";
        // SQLite allocates this many bytes per open file: the layer's own part, then room for the
        // inner file that inner() points to.
        g_vfs.szOsFile = int(sizeof(LayerFile)) + g_inner->szOsFile;
        g_vfs.xOpen = xOpen;
        // The 1 makes this the default VFS, which connections that name no VFS then use.
        return sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK;
    }();
    return installed;
}

// Keeps two spellings because the path SQLite opens may have its symbolic links resolved or not.
// canonicalPath() is empty for a folder that does not exist, and then only the absolute spelling
// counts.
void SqliteDiskFull::fill(const QString &folder)
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_fullFolder = QDir(folder).canonicalPath().toStdString();
    g_fullFolderAsGiven = QDir::cleanPath(QDir(folder).absolutePath()).toStdString();
    for (std::string *path : {&g_fullFolder, &g_fullFolderAsGiven})
        if (!path->empty())
            *path += '/';
    g_anyFull = !g_fullFolder.empty() || !g_fullFolderAsGiven.empty();
}

// No '/' is added here, so "/d/a.db" also covers "/d/a.db-wal" and "/d/a.db-journal".
void SqliteDiskFull::fillDatabase(const QString &path)
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    // The file's name is the start of its log's and journal's names.
    g_fullFolder = QFileInfo(path).canonicalFilePath().toStdString();
    g_fullFolderAsGiven = QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toStdString();
    g_anyFull = !g_fullFolder.empty() || !g_fullFolderAsGiven.empty();
}

// Leaves the refusal count as it is.
void SqliteDiskFull::free()
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_fullFolder.clear();
    g_fullFolderAsGiven.clear();
    g_anyFull = false;
}

// The count is never reset, so the refusals of one step are the difference between two readings.
int SqliteDiskFull::refusedWrites() { return g_refused.load(); }

} // namespace tallmark::test
