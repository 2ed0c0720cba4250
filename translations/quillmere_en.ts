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
    <message>
        <source>表底数 百万位</source>
        <translation>Base reading, millions</translation>
    </message>
    <message>
        <source>表底数 十万位</source>
        <translation>Base reading, hundred thousands</translation>
    </message>
    <message>
        <source>表底数 万位</source>
        <translation>Base reading, ten thousands</translation>
    </message>
    <message>
        <source>表底数 千位</source>
        <translation>Base reading, thousands</translation>
    </message>
    <message>
        <source>表底数 百位</source>
        <translation>Base reading, hundreds</translation>
    </message>
    <message>
        <source>表底数 十位</source>
        <translation>Base reading, tens</translation>
    </message>
    <message>
        <source>表底数 个位</source>
        <translation>Base reading, units</translation>
    </message>
    <message>
        <source>表底数 十分位</source>
        <translation>Base reading, tenths</translation>
    </message>
    <message>
        <source>表底数 百分位</source>
        <translation>Base reading, hundredths</translation>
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
        <translation>Label not printed: %1, %2. The meter&apos;s result stands.</translation>
    </message>
    <message>
        <source>%1（未找到）</source>
        <translation>%1 (not found)</translation>
    </message>
    <message>
        <source>文件夹：%1</source>
        <translation>Folder: %1</translation>
    </message>
    <message>
        <source>打印机 %1 不接受作业</source>
        <translation>printer %1 does not accept jobs</translation>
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
    <name>RecordsWindow</name>
    <message>
        <source>记录</source>
        <translation>Records</translation>
    </message>
    <message>
        <source>筛选</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>表号</source>
        <translation>Meter</translation>
    </message>
    <message>
        <source>厂商号</source>
        <translation>Factory</translation>
    </message>
    <message>
        <source>命令</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <source>工位</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>从</source>
        <translation>From</translation>
    </message>
    <message>
        <source>yyyy-MM-dd HH:mm</source>
        <translation>yyyy-MM-dd HH:mm</translation>
    </message>
    <message>
        <source>到</source>
        <translation>To</translation>
    </message>
    <message>
        <source>顺序</source>
        <translation>Order</translation>
    </message>
    <message>
        <source>查询</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>导出 Excel…</source>
        <translation>Export Excel…</translation>
    </message>
    <message>
        <source>导出 CSV…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <source>解码</source>
        <translation>Decode</translation>
    </message>
    <message>
        <source>图表</source>
        <translation>Chart</translation>
    </message>
    <message>
        <source>筛选：表号</source>
        <translation>Filter: meter number</translation>
    </message>
    <message>
        <source>筛选：厂商号</source>
        <translation>Filter: factory code</translation>
    </message>
    <message>
        <source>筛选：命令</source>
        <translation>Filter: command</translation>
    </message>
    <message>
        <source>筛选：结果</source>
        <translation>Filter: outcome</translation>
    </message>
    <message>
        <source>筛选：工位</source>
        <translation>Filter: station</translation>
    </message>
    <message>
        <source>筛选：端口</source>
        <translation>Filter: port</translation>
    </message>
    <message>
        <source>限定开始时间</source>
        <translation>Limit the start time</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Start time</translation>
    </message>
    <message>
        <source>限定结束时间</source>
        <translation>Limit the end time</translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation>End time</translation>
    </message>
    <message>
        <source>排列顺序</source>
        <translation>Order</translation>
    </message>
    <message>
        <source>按筛选查询</source>
        <translation>Search with this filter</translation>
    </message>
    <message>
        <source>导出为 Excel 工作簿</source>
        <translation>Export as an Excel workbook</translation>
    </message>
    <message>
        <source>导出为 CSV 文件</source>
        <translation>Export as a CSV file</translation>
    </message>
    <message>
        <source>记录与图表</source>
        <translation>Records and charts</translation>
    </message>
    <message>
        <source>通信记录表</source>
        <translation>Table of exchanges</translation>
    </message>
    <message>
        <source>所选记录的帧与解码</source>
        <translation>Frames of the selected row, decoded</translation>
    </message>
    <message>
        <source>解码所选记录</source>
        <translation>Decode the selected row</translation>
    </message>
</context>
<context>
    <name>StationWindow</name>
    <message>
        <source>数据库不可用</source>
        <translation>Records server unavailable</translation>
    </message>
    <message>
        <source>生产线 - Quillmere</source>
        <translation>Production line - Quillmere</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>线路</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>波特率 数据位 校验 停止位，例如 2400 8N1</source>
        <translation>Baud rate, data bits, parity, stop bits, e.g. 2400 8N1</translation>
    </message>
    <message>
        <source>厂商号</source>
        <translation>Factory</translation>
    </message>
    <message>
        <source>表号来源</source>
        <translation>Numbers</translation>
    </message>
    <message>
        <source>分配</source>
        <translation>Allocated</translation>
    </message>
    <message>
        <source>扫码</source>
        <translation>Scanned</translation>
    </message>
    <message>
        <source>下一个表号</source>
        <translation>Next number</translation>
    </message>
    <message>
        <source>步骤</source>
        <translation>Steps</translation>
    </message>
    <message>
        <source>返修</source>
        <translation>Rework</translation>
    </message>
    <message>
        <source>扫码表号</source>
        <translation>Scanned number</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>当前仪表</source>
        <translation>Current meter</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>计数</source>
        <translation>Counters</translation>
    </message>
    <message>
        <source>合格</source>
        <translation>Passed</translation>
    </message>
    <message>
        <source>不合格</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>每小时</source>
        <translation>Per hour</translation>
    </message>
    <message>
        <source>本次</source>
        <translation>This run</translation>
    </message>
    <message>
        <source>合格数</source>
        <translation>Passed</translation>
    </message>
    <message>
        <source>不合格数</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>今天</source>
        <translation>Today</translation>
    </message>
    <message>
        <source>今天合格数</source>
        <translation>Passed today</translation>
    </message>
    <message>
        <source>今天不合格数</source>
        <translation>Failed today</translation>
    </message>
    <message>
        <source>今天每小时</source>
        <translation>Per hour today</translation>
    </message>
    <message>
        <source>最近 20 个仪表</source>
        <translation>Last 20 meters</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>表号</source>
        <translation>Meter</translation>
    </message>
    <message>
        <source>失败步骤</source>
        <translation>Failed step</translation>
    </message>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>生产需要记录（表号在记录中分配），记录不能关闭</source>
        <translation>Production needs the records (numbers are allocated there); they cannot be turned off</translation>
    </message>
    <message>
        <source>记录不可用：%1</source>
        <translation>Records unavailable: %1</translation>
    </message>
    <message>
        <source>没有可用的串口号！</source>
        <translation>No serial port available!</translation>
    </message>
    <message>
        <source>线路设置应如 2400 8N1</source>
        <translation>The line should read like 2400 8N1</translation>
    </message>
    <message>
        <source>厂商号应为 6 位数字</source>
        <translation>The factory code has 6 digits</translation>
    </message>
    <message>
        <source>记录未写入：%1</source>
        <translation>Not recorded: %1</translation>
    </message>
    <message>
        <source>记录未写入</source>
        <translation>not recorded</translation>
    </message>
    <message>
        <source>%1 条记录暂存在本地 %2，服务器恢复后由下一次运行发送</source>
        <translation>%1 rows are held locally in %2 until the records server answers; the next run sends them</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>串口打开失败! %1 %2</source>
        <translation>Could not open the port! %1 %2</translation>
    </message>
    <message>
        <source>请扫描表号</source>
        <translation>Scan the meter&apos;s number</translation>
    </message>
    <message>
        <source>等待仪表</source>
        <translation>Waiting for a meter</translation>
    </message>
    <message>
        <source>请取下仪表</source>
        <translation>Take the meter away</translation>
    </message>
    <message>
        <source>正在停止…</source>
        <translation>Stopping…</translation>
    </message>
    <message>
        <source>正在分配表号…</source>
        <translation>Allocating the meter number…</translation>
    </message>
    <message>
        <source>正在预留表号…</source>
        <translation>Reserving the meter numbers…</translation>
    </message>
    <message>
        <source>表号应为 14 位数字</source>
        <translation>A meter number has 14 digits</translation>
    </message>
    <message>
        <source>已扫描 %1</source>
        <translation>Scanned %1</translation>
    </message>
    <message>
        <source>等待  %1</source>
        <translation>Waiting  %1</translation>
    </message>
    <message>
        <source>进行  %1</source>
        <translation>Running  %1</translation>
    </message>
    <message>
        <source>完成  %1</source>
        <translation>Done  %1</translation>
    </message>
    <message>
        <source>失败  %1：%2</source>
        <translation>Failed  %1: %2</translation>
    </message>
    <message>
        <source> 返修</source>
        <translation> rework</translation>
    </message>
    <message>
        <source>已完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>串口不可用！%1</source>
        <translation>The port is unavailable! %1</translation>
    </message>
    <message>
        <source>无法分配表号：%1</source>
        <translation>Cannot allocate a number: %1</translation>
    </message>
    <message>
        <source>没有更多表号</source>
        <translation>No more numbers</translation>
    </message>
    <message>
        <source>记录…</source>
        <translation>Records…</translation>
    </message>
    <message>
        <source>查看本工位所用的记录</source>
        <translation>The records this station uses</translation>
    </message>
    <message>
        <source>无法打开记录：%1</source>
        <translation>Cannot open the records: %1</translation>
    </message>
    <message>
        <source>每只表依次执行的步骤；双击值可修改</source>
        <translation>The steps each meter goes through, in order; double-click a value to change it</translation>
    </message>
    <message>
        <source>值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>新步骤</source>
        <translation>New step</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>在所选步骤之后添加</source>
        <translation>Add after the chosen step</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>上移</source>
        <translation>Up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Down</translation>
    </message>
    <message>
        <source>步骤：%1</source>
        <translation>Steps: %1</translation>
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
    <message>
        <source>记录…</source>
        <translation>Records…</translation>
    </message>
    <message>
        <source>通信记录已关闭（%1=off）</source>
        <translation>The records are off (%1=off)</translation>
    </message>
    <message>
        <source>无法打开记录：%1</source>
        <translation>Cannot open the records: %1</translation>
    </message>
    <message>
        <source>生产线…</source>
        <translation>Production line…</translation>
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
    <message>
        <source>对方已挂断（设备已拔出或对端已关闭）</source>
        <translation>the other side hung up (device unplugged or its peer closed)</translation>
    </message>
    <message>
        <source>串口 %1 不接受串口参数 %2：%3</source>
        <translation>the port %1 rejected the line settings %2: %3</translation>
    </message>
    <message>
        <source>串口 %1 打开失败：%2</source>
        <translation>Port %1 could not be opened: %2</translation>
    </message>
    <message>
        <source>没有使用此串口的权限：请将用户加入 dialout 组（sudo usermod -aG dialout 用户名），然后重新登录。</source>
        <translation>You may not use this port: add the user to the dialout group (sudo usermod -aG dialout USER), then log in again.</translation>
    </message>
</context>
<context>
    <name>qm::RecordsModel</name>
    <message>
        <source>新地址</source>
        <translation>New address</translation>
    </message>
    <message>
        <source>表底数</source>
        <translation>Base reading</translation>
    </message>
    <message>
        <source>购买次数</source>
        <translation>Purchase count</translation>
    </message>
    <message>
        <source>购买量</source>
        <translation>Purchase amount</translation>
    </message>
    <message>
        <source>阀门</source>
        <translation>Valve</translation>
    </message>
    <message>
        <source>开</source>
        <translation>open</translation>
    </message>
    <message>
        <source>关</source>
        <translation>close</translation>
    </message>
    <message>
        <source>时钟</source>
        <translation>Clock</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>工位</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>命令</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>厂商号</source>
        <translation>Factory</translation>
    </message>
    <message>
        <source>表号</source>
        <translation>Meter</translation>
    </message>
    <message>
        <source>发送值</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <source>回复</source>
        <translation>Reply</translation>
    </message>
</context>
<context>
    <name>qm::RecordsWindow</name>
    <message>
        <source>成功</source>
        <translation>ok</translation>
    </message>
    <message>
        <source>超时</source>
        <translation>timeout</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>port lost</translation>
    </message>
    <message>
        <source>发送失败</source>
        <translation>write failed</translation>
    </message>
    <message>
        <source>未请求</source>
        <translation>unsolicited</translation>
    </message>
    <message>
        <source>记录 - %1 - Quillmere</source>
        <translation>Records - %1 - Quillmere</translation>
    </message>
    <message>
        <source>每小时通信（按结果）</source>
        <translation>Exchanges per hour by outcome</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>最新在前</source>
        <translation>Newest first</translation>
    </message>
    <message>
        <source>最早在前</source>
        <translation>Oldest first</translation>
    </message>
    <message>
        <source>表号应为最多 8 位数字</source>
        <translation>The meter number is up to 8 digits</translation>
    </message>
    <message>
        <source>厂商号应为最多 6 位数字</source>
        <translation>The factory code is up to 6 digits</translation>
    </message>
    <message>
        <source>开始时间应早于结束时间</source>
        <translation>The start must be before the end</translation>
    </message>
    <message>
        <source>没有符合条件的记录</source>
        <translation>No records match</translation>
    </message>
    <message>
        <source>显示最先的 %1 条，滚动查看更多</source>
        <translation>Showing the first %1 rows; scroll for more</translation>
    </message>
    <message>
        <source>共 %1 条</source>
        <translation>%1 rows</translation>
    </message>
    <message>
        <source>发送帧：%1</source>
        <translation>Sent frame: %1</translation>
    </message>
    <message>
        <source>（无）</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>回复帧：%1</source>
        <translation>Reply frame: %1</translation>
    </message>
    <message>
        <source>记录</source>
        <translation>Records</translation>
    </message>
    <message>
        <source>导出 Excel</source>
        <translation>Export Excel</translation>
    </message>
    <message>
        <source>导出 CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>Excel 工作簿 (*.xlsx)</source>
        <translation>Excel workbook (*.xlsx)</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV file (*.csv)</translation>
    </message>
    <message>
        <source>已导出到 %1</source>
        <translation>Exported to %1</translation>
    </message>
    <message>
        <source>导出失败：%1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <source>没有数据</source>
        <translation>no data</translation>
    </message>
    <message>
        <source>%1 个小时：%2</source>
        <translation>%1 hours: %2</translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>图表：每小时通信（按结果）</source>
        <translation>Chart: exchanges per hour by outcome</translation>
    </message>
    <message>
        <source>每小时生产结果（PASS/FAIL）</source>
        <translation>Production results per hour (PASS/FAIL)</translation>
    </message>
    <message>
        <source>图表：每小时生产结果（PASS/FAIL）</source>
        <translation>Chart: production results per hour (PASS/FAIL)</translation>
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
