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
    <name>LabelPanel</name>
    <message>
        <source>标签</source>
        <translation>Labels</translation>
    </message>
    <message>
        <source>打印标签</source>
        <translation>Print labels</translation>
    </message>
    <message>
        <source>每只合格的表计打印一张标签</source>
        <translation>A label for every meter that passes</translation>
    </message>
    <message>
        <source>标签打印机</source>
        <translation>Label printer</translation>
    </message>
    <message>
        <source>设置…</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>标签尺寸、第二行文字、保存到文件夹</source>
        <translation>Label size, second line, save to a folder</translation>
    </message>
    <message>
        <source>补打</source>
        <translation>Reprint</translation>
    </message>
    <message>
        <source>再打印 %1 %2 的标签</source>
        <translation>Print the label of %1 %2 again</translation>
    </message>
    <message>
        <source>标签已打印：%1（打印机 %2）</source>
        <translation>Label printed: %1 (printer %2)</translation>
    </message>
    <message>
        <source>标签已保存：%1（%2）</source>
        <translation>Label saved: %1 (%2)</translation>
    </message>
    <message>
        <source>没有名为 %1 的打印机</source>
        <translation>there is no printer named %1</translation>
    </message>
    <message>
        <source>打印机 %1 已停止</source>
        <translation>printer %1 is stopped</translation>
    </message>
    <message>
        <source>打印机 %1 未接受标签</source>
        <translation>printer %1 did not take the label</translation>
    </message>
    <message>
        <source>无法写入 %1</source>
        <translation>cannot write %1</translation>
    </message>
    <message>
        <source>标签尺寸放不下条码</source>
        <translation>the symbols do not fit on the label</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>标签未打印：%1，%2。表计结果不变。</source>
        <translation>Label not printed: %1, %2. The meter's result stands.</translation>
    </message>
    <message>
        <source>%1（未找到）</source>
        <translation>%1 (not found)</translation>
    </message>
    <message>
        <source>文件夹：%1</source>
        <translation>Folder: %1</translation>
    </message>
</context>
<context>
    <name>LabelSetupDialog</name>
    <message>
        <source>标签设置</source>
        <translation>Label settings</translation>
    </message>
    <message>
        <source>打印标签</source>
        <translation>Print labels</translation>
    </message>
    <message>
        <source>每只合格的表计打印一张标签</source>
        <translation>A label for every meter that passes</translation>
    </message>
    <message>
        <source>标签去向</source>
        <translation>Labels go to</translation>
    </message>
    <message>
        <source>打印机</source>
        <translation>Printer</translation>
    </message>
    <message>
        <source>保存到文件夹</source>
        <translation>Save to folder</translation>
    </message>
    <message>
        <source>文件夹</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>每只表一个 PDF 文件</source>
        <translation>One PDF file per meter</translation>
    </message>
    <message>
        <source>浏览…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>标签尺寸（毫米）</source>
        <translation>Label size (mm)</translation>
    </message>
    <message>
        <source>宽：</source>
        <translation>Width:</translation>
    </message>
    <message>
        <source>高：</source>
        <translation>Height:</translation>
    </message>
    <message>
        <source>边距：</source>
        <translation>Margin:</translation>
    </message>
    <message>
        <source>第二行：</source>
        <translation>Second line:</translation>
    </message>
    <message>
        <source>日期、产线名称（可空）</source>
        <translation>Date, line name (optional)</translation>
    </message>
    <message>
        <source>%1（未找到）</source>
        <translation>%1 (not found)</translation>
    </message>
    <message>
        <source>边距太大，标签上放不下条码。</source>
        <translation>The margin is too large: the symbols do not fit on the label.</translation>
    </message>
    <message>
        <source>请选择打印标签的打印机。</source>
        <translation>Choose the printer for the labels.</translation>
    </message>
    <message>
        <source>请选择保存标签的文件夹。</source>
        <translation>Choose the folder for the labels.</translation>
    </message>
    <message>
        <source>保存标签的文件夹</source>
        <translation>Folder for the labels</translation>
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
