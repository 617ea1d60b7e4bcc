// Helper module of Ferrandel: reads the object storage address from the
// program's settings. Ferrandel loads it only when its environment gives no
// address, so that a plain upload never loads Qt and the settings library.
#include "DQLaunchContext.h"

#include <QCoreApplication>
#include <QString>

#include <cstring>
#include <memory>

// Writes the setting "App/ObjectStorage" (UTF-8, not terminated) into out and
// returns its length; -1 when it does not fit.
extern "C" __attribute__((visibility("default"))) int ferrandel_object_storage(const char *argv0, char *out, int size)
{
    // The settings are found next to the program, which the application
    // object knows.
    std::unique_ptr<QCoreApplication> app;
    static int argc = 1;
    static char name[4096];
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        std::strncpy(name, argv0 ? argv0 : "Ferrandel", sizeof name - 1);
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QString value;
    DQLaunchContext::GetInstance()->GetObjectStorage(value);
    const QByteArray utf8 = value.toUtf8();
    if (utf8.size() > size)
        return -1;
    std::memcpy(out, utf8.constData(), static_cast<size_t>(utf8.size()));
    return utf8.size();
}
