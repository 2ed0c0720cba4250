<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>DigitRow</name>
    <message>
        <source>仪表示数</source>
        <translation>Meter reading</translation>
    </message>
    <message>
        <source>表底数:</source>
        <translation>Base:</translation>
    </message>
    <message>
        <source>吨</source>
        <translation>t</translation>
    </message>
</context>
<context>
    <name>LogPanel</name>
    <message>
        <source>日志打印信息</source>
        <translation>Communication log</translation>
    </message>
</context>
<context>
    <name>PortBox</name>
    <message>
        <source>串口设备，或串口服务器的地址：tcp://主机:端口 或 rfc2217://主机:端口</source>
        <translation>A serial device, or a serial-device server&apos;s address: tcp://HOST:PORT or rfc2217://HOST:PORT</translation>
    </message>
</context>
<context>
    <name>TAboutSystemForm</name>
    <message>
        <source>关于软件</source>
        <translation>About</translation>
    </message>
    <message>
        <source>作者：Quillmere 开发组</source>
        <translation>Author: Quillmere team</translation>
    </message>
    <message>
        <source>名称：Quillmere</source>
        <translation>Name: Quillmere</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>版本：%1 %2</source>
        <translation>Version: %1 %2</translation>
    </message>
    <message>
        <source>电话：%1</source>
        <translation>Phone: %1</translation>
    </message>
</context>
<context>
    <name>TLinkSetForm</name>
    <message>
        <source>连接设置</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>串口参数</source>
        <translation>Port settings</translation>
    </message>
    <message>
        <source>端口号:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>波特率:</source>
        <translation>Baud:</translation>
    </message>
    <message>
        <source>数据位:</source>
        <translation>Data:</translation>
    </message>
    <message>
        <source>效验位:</source>
        <translation>Parity:</translation>
    </message>
    <message>
        <source>停止位:</source>
        <translation>Stop:</translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open port</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close port</translation>
    </message>
    <message>
        <source>通信状态：串口已关闭</source>
        <translation>Port: closed</translation>
    </message>
    <message>
        <source>通信状态：串口已打开 </source>
        <translation>Port: open </translation>
    </message>
</context>
<context>
    <name>TMainForm</name>
    <message>
        <source>通信记录未能保存：%1</source>
        <translation>Exchange records are not being kept: %1</translation>
    </message>
    <message>
        <source>通信记录已恢复保存，其间 %1 条未保存</source>
        <translation>Exchange records are kept again; %1 were not written meanwhile</translation>
    </message>
    <message>
        <source>读取设备地址</source>
        <translation>Read the meter&apos;s address</translation>
    </message>
    <message>
        <source>读取表号</source>
        <translation>Read ID</translation>
    </message>
    <message>
        <source>写入设备地址</source>
        <translation>Write the meter&apos;s address</translation>
    </message>
    <message>
        <source>写入表号</source>
        <translation>Write ID</translation>
    </message>
    <message>
        <source>控制仪表阀门</source>
        <translation>Open or close the meter&apos;s valve</translation>
    </message>
    <message>
        <source>阀门控制</source>
        <translation>Valve</translation>
    </message>
    <message>
        <source>写入充值数据</source>
        <translation>Write the recharge data</translation>
    </message>
    <message>
        <source>写入充值</source>
        <translation>Recharge</translation>
    </message>
    <message>
        <source>清零仪表数据</source>
        <translation>Clear the meter&apos;s data</translation>
    </message>
    <message>
        <source>清零仪表</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>写入表底数</source>
        <translation>Write the base reading</translation>
    </message>
    <message>
        <source>写表底数</source>
        <translation>Set base</translation>
    </message>
    <message>
        <source>仪表地址</source>
        <translation>Meter address</translation>
    </message>
    <message>
        <source>厂商号:</source>
        <translation>Factory:</translation>
    </message>
    <message>
        <source>仪表号:</source>
        <translation>Meter:</translation>
    </message>
    <message>
        <source>阀门状态</source>
        <translation>Valve</translation>
    </message>
    <message>
        <source>开</source>
        <translation>On</translation>
    </message>
    <message>
        <source>关</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>充值数据</source>
        <translation>Purchase</translation>
    </message>
    <message>
        <source>购买次数:</source>
        <translation>Count:</translation>
    </message>
    <message>
        <source>购买量:</source>
        <translation>Qty:</translation>
    </message>
    <message>
        <source>打开与关闭串口</source>
        <translation>Open and close the serial port</translation>
    </message>
    <message>
        <source>连接设置</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>抄取仪表数据</source>
        <translation>Read the meter&apos;s data</translation>
    </message>
    <message>
        <source>读表数据</source>
        <translation>Read data</translation>
    </message>
    <message>
        <source>读取调试信息</source>
        <translation>Read the debug information</translation>
    </message>
    <message>
        <source>调试信息</source>
        <translation>Debug</translation>
    </message>
    <message>
        <source>校准时钟</source>
        <translation>Set clock</translation>
    </message>
    <message>
        <source>清除与保存日志</source>
        <translation>Save and clear the log</translation>
    </message>
    <message>
        <source>清除日志</source>
        <translation>Clear log</translation>
    </message>
    <message>
        <source>你确定写入此表号</source>
        <translation>Write this address to the meter?</translation>
    </message>
    <message>
        <source>你确定写入充值</source>
        <translation>Write this recharge to the meter?</translation>
    </message>
    <message>
        <source>你确定清零此仪表</source>
        <translation>Clear this meter?</translation>
    </message>
    <message>
        <source>你确定写入此底数</source>
        <translation>Write this base reading to the meter?</translation>
    </message>
    <message>
        <source>编写时间：%1</source>
        <translation>Built: %1</translation>
    </message>
    <message>
        <source>关于软件</source>
        <translation>About</translation>
    </message>
</context>
<context>
    <name>qm::LogPanel</name>
    <message>
        <source>清除前是否保存通信日志</source>
        <translation>Save the communication log before clearing it?</translation>
    </message>
    <message>
        <source>通信日志已保存--文件名为:</source>
        <translation>Communication log saved -- file name: </translation>
    </message>
</context>
<context>
    <name>qm::PortControl</name>
    <message>
        <source>%1

没有使用此串口的权限：请将用户加入 dialout 组（sudo usermod -aG dialout 用户名），然后重新登录。</source>
        <translation>%1

You may not use this port: add the user to the dialout group (sudo usermod -aG dialout USER), then log in again.</translation>
    </message>
    <message>
        <source>没有可用的串口号！</source>
        <translation>No serial port available!</translation>
    </message>
    <message>
        <source>串口打开失败!</source>
        <translation>The serial port could not be opened!</translation>
    </message>
    <message>
        <source>串口不可用！</source>
        <translation>The serial port is not available!</translation>
    </message>
    <message>
        <source>发送数据出错</source>
        <translation>Sending the data failed</translation>
    </message>
    <message>
        <source>串口连接中断，串口已关闭！</source>
        <translation>The connection to the serial port was lost; the port is closed!</translation>
    </message>
</context>
<context>
    <name>qm::boxes</name>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
</context>
</TS>
