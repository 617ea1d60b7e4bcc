/*
 * Gives method ids their log names and moves typed arguments in and out of call payloads. Each
 * RemoteArg writes itself according to its kind, and ArgReader takes values back in the order they
 * were written. Qt strings are converted to and from UTF-8 standard strings on the way.
 */
#include "scanner/PipeProtocol.h"

namespace pm {

const char *remoteMethodName(int32_t methodId)
{
    // Indexed by method id, so the order must follow RemoteMethodId from 0 to 16.
    static const char *const names[] = {
        "METHOD_UNKNOW_METHOD",
        "METHOD_CLIENT_REG",
        "METHOD_CLIENT_ACK",
        "METHOD_IMG_READY",
        "METHOD_ONTWAINDAEMONSTOPED",
        "METHOD_ONTWAINDAEMONSETTINGFINISHED",
        "METHOD_SCANNER_LIST",
        "METHOD_SCANNER_LIST_CHANGED",
        "METHOD_DEFAULT_SCANNER",
        "METHOD_SETDEFAULTSCANNER",
        "METHOD_SHOWSETTING",
        "METHOD_SETSAVEPATH",
        "METHOD_SETWINDOWHANDLE",
        "METHOD_GETCURRENTSTATE",
        "METHOD_EXIT",
        "METHOD_STOP",
        "METHOD_SCAN",
    };
    // Ids 20 and 21 lie past the table and must be matched before the range check; 17 to 19 fall
    // through to the unknown name.
    if (methodId == METHOD_GETOPTIONS)
        return "METHOD_GETOPTIONS";
    if (methodId == METHOD_SETOPTIONS)
        return "METHOD_SETOPTIONS";
    if (methodId < 0 || methodId > METHOD_SCAN)
        return "#unknow method#";
    return names[methodId];
}

bool RemoteArg::writeTo(platform::pipewire::PayloadWriter &writer) const
{
    switch (kind_) {
    case Kind::Int:
        return writer.addInt(int_);
    case Kind::Text:
        return writer.addText(text_.toStdString());
    case Kind::TextList: {
        std::vector<std::string> items;
        for (const QString &s : list_)
            items.push_back(s.toStdString());
        return writer.addTextList(items);
    }
    case Kind::ClientInfo:
        return writer.addInts({info_.msgType, info_.processId, info_.param1, info_.param2});
    }
    return false;
}

QStringList ArgReader::readStringList()
{
    QStringList out;
    for (const std::string &s : reader_.nextTextList())
        out << QString::fromStdString(s);
    return out;
}

ClientInfoMsg ArgReader::readClientInfo()
{
    ClientInfoMsg m;
    // Three fields are read, although a RemoteArg of this kind writes four. Any other number of
    // values leaves the message all zeros, and param2 stays 0 either way.
    const std::vector<int32_t> v = reader_.nextInts(3, 12);
    if (v.size() == 3) {
        m.msgType = v[0];
        m.processId = v[1];
        m.param1 = v[2];
    }
    return m;
}

} // namespace pm
