<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>DQMsgBox</name>
    <message>
        <source>Information</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
</context>
<context>
    <name>Ravelin</name>
    <message>
        <source>Download failed, please try again</source>
        <translation>下载失败，请重试</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Network or server error, please try again later</source>
        <translation>网络或服务器错误，请稍后重试</translation>
    </message>
    <message>
        <source>The marking application is the latest version,do not need to update.</source>
        <translation>系统已经是最新版本，无需更新。</translation>
    </message>
    <message>
        <source>Update done, application will be restarted.</source>
        <translation>下载完成，系统将要重启。</translation>
    </message>
    <message>
        <source>Update done.</source>
        <translation>下载完成。</translation>
    </message>
</context>
<context>
    <name>RavelinClass</name>
    <message>
        <source>Ravelin</source>
        <translation>系统更新</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Application has been started,you cannot repeat login.Please exit current application and try again.</source>
        <translation>应用系统已经启动，请退出当前系统重试。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
</context>
</TS>
