#pragma once

// The methods of the scan daemon's protocol and the typed view of payloads
// that the client's handlers and callers use.

#include "PellmorExport.h"

#include "os/PipeWire.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace pm {

using RemoteCallRecord = platform::pipewire::Record;

enum RemoteMethodId : int32_t {
    METHOD_UNKNOW_METHOD = 0,
    METHOD_CLIENT_REG = 1,
    METHOD_CLIENT_ACK = 2,
    METHOD_IMG_READY = 3,
    METHOD_ONTWAINDAEMONSTOPED = 4,
    METHOD_ONTWAINDAEMONSETTINGFINISHED = 5,
    METHOD_SCANNER_LIST = 6,
    METHOD_SCANNER_LIST_CHANGED = 7,
    METHOD_DEFAULT_SCANNER = 8,
    METHOD_SETDEFAULTSCANNER = 9,
    METHOD_SHOWSETTING = 10,
    METHOD_SETSAVEPATH = 11,
    METHOD_SETWINDOWHANDLE = 12,
    METHOD_GETCURRENTSTATE = 13,
    METHOD_EXIT = 14,
    METHOD_STOP = 15,
    METHOD_SCAN = 16,
    // Our daemon's own: a device's settings as it lists them, and the
    // choice for its next scans.
    METHOD_GETOPTIONS = 20,
    METHOD_SETOPTIONS = 21,
};

// The name logged for a method id; "#unknow method#" for any other id.
PELLMOR_EXPORT const char *remoteMethodName(int32_t methodId);

struct ClientInfoMsg
{
    int32_t msgType = 0;
    int32_t processId = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
};

// One argument of a call. A text longer than the payload can hold is refused
// by the call that carries it.
class PELLMOR_EXPORT RemoteArg
{
public:
    enum class Kind { Int, Text, TextList, ClientInfo };
    RemoteArg(int32_t v) : kind_(Kind::Int), int_(v) {}
    RemoteArg(unsigned int v) : kind_(Kind::Int), int_(static_cast<int32_t>(v)) {}
    RemoteArg(const QString &v) : kind_(Kind::Text), text_(v) {}
    RemoteArg(const QStringList &v) : kind_(Kind::TextList), list_(v) {}
    RemoteArg(const ClientInfoMsg &v) : kind_(Kind::ClientInfo), info_(v) {}

    // Appends the argument; false when it does not fit.
    bool writeTo(platform::pipewire::PayloadWriter &writer) const;

private:
    Kind kind_;
    int32_t int_ = 0;
    QString text_;
    QStringList list_;
    ClientInfoMsg info_;
};

// Reads the arguments of an incoming request (or a response's result) in
// order, with the protocol's defaults for whatever cannot be read.
class PELLMOR_EXPORT ArgReader
{
public:
    explicit ArgReader(const unsigned char *payload, std::size_t size = platform::pipewire::kPayloadSize)
        : reader_(payload, size)
    {
    }
    int32_t readInt() { return reader_.nextInt(); }
    QString readString() { return QString::fromStdString(reader_.nextText()); }
    QStringList readStringList();
    // A ClientInfoMsg answer: its first three fields.
    ClientInfoMsg readClientInfo();

private:
    platform::pipewire::PayloadReader reader_;
};

} // namespace pm
