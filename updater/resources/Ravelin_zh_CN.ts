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
    <message>
        <source>The update package could not be verified and was not installed. Version %1 stays installed.</source>
        <translation>更新包未能通过校验，没有安装。已安装的版本 %1 保持不变。</translation>
    </message>
    <message>
        <source>The update could not be installed: %1. Nothing was changed; version %2 stays installed.</source>
        <translation>更新无法安装：%1。程序没有任何改动，已安装的版本 %2 保持不变。</translation>
    </message>
    <message>
        <source> The program has closed and does not start again by itself, since logging in waits for the new version: tell your administrator, and open the program again once the problem is solved.</source>
        <translation>程序已关闭，不会自动重新打开（须先安装新版本才能登录）。请联系管理员，问题解决后再重新打开程序。</translation>
    </message>
    <message>
        <source> Tell your administrator, and update again once the problem is solved.</source>
        <translation>请联系管理员，问题解决后再次更新。</translation>
    </message>
    <message>
        <source>The update could not be installed: %1. Some files could not be put back yet; they are put back at the next start.</source>
        <translation>更新无法安装：%1。部分文件尚未恢复，下次启动时将自动恢复。</translation>
    </message>
    <message>
        <source>the program folder</source>
        <translation>程序文件夹</translation>
    </message>
    <message>
        <source>another update is being installed</source>
        <translation>另一个更新正在安装</translation>
    </message>
    <message>
        <source>the package holds an entry that may not be written (%1)</source>
        <translation>更新包中有不允许写入的条目（%1）</translation>
    </message>
    <message>
        <source>the package does not hold the program %1 at its top</source>
        <translation>更新包的顶层没有主程序 %1</translation>
    </message>
    <message>
        <source>the package is not a readable 7z archive</source>
        <translation>更新包不是可以读取的 7z 压缩包</translation>
    </message>
    <message>
        <source>a folder stands where the file %1 belongs</source>
        <translation>文件 %1 的位置上已有同名文件夹</translation>
    </message>
    <message>
        <source>a file stands where the folder %1 belongs</source>
        <translation>文件夹 %1 的位置上已有同名文件</translation>
    </message>
    <message>
        <source>what an earlier update left could not be settled</source>
        <translation>上一次更新遗留的未完成工作无法处理</translation>
    </message>
    <message>
        <source>an unknown error</source>
        <translation>未知错误</translation>
    </message>
    <message>
        <source>the name %1 is too long for this system</source>
        <translation>名称 %1 过长，系统无法保存</translation>
    </message>
    <message>
        <source>there is no permission to write %1</source>
        <translation>没有写入 %1 的权限</translation>
    </message>
    <message>
        <source>there is not enough disk space for %1</source>
        <translation>磁盘空间不足，无法写入 %1</translation>
    </message>
    <message>
        <source>%1 lies on a read-only disk</source>
        <translation>%1 所在的磁盘是只读的</translation>
    </message>
    <message>
        <source>a file stands in the path of %1</source>
        <translation>%1 的路径上有同名文件挡住了文件夹</translation>
    </message>
    <message>
        <source>%1 cannot be written</source>
        <translation>无法写入 %1</translation>
    </message>
    <message>
        <source>%1 cannot be written (%2)</source>
        <translation>无法写入 %1（%2）</translation>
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
