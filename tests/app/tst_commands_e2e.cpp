// The nine commands end to end: the real window offscreen, its port opened in the link
// dialog, and a quillmere-meter process on the other side of a pseudo-terminal. Each
// exchange is checked in the log (sent line, echo, reply, decoded lines) and in the fields
// the reply writes back.
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <memory>

#include "MeterProcess.h"
#include "RandomAddress.h"
#include "WindowRig.h"
#include "records/Location.h"
#include "records/store/RecordStore.h"

namespace {

const QString kProgram = QStringLiteral(QM_METER_PROGRAM);
const QDateTime kNow(QDate(2024, 3, 5), QTime(9, 7, 30));

using Meter = qm::test::MeterProcess;
using qm::test::MeterAddressText;

// The address bytes A0..A6 of a meter, as the log shows them: the pairs of its 14 digits
// from the last.
QString Packed(const MeterAddressText& address) {
    const QString digits = address.factory + address.meter;
    QStringList pairs;
    for (qsizetype i = digits.size() - 2; i >= 0; i -= 2) pairs << digits.mid(i, 2);
    return pairs.join(u' ');
}

// A whole frame as the log shows it: "FE FE FE 68", then `body` (type, address, control code,
// length, identifier, SER and data), its checksum and the end byte, each byte followed by a
// blank.
QString Framed(const QString& body) {
    const QByteArray bytes = QByteArray::fromHex(("68 " + body).toLatin1());
    quint8 sum = 0;
    for (const char b : bytes) sum = quint8(sum + quint8(b));
    return QStringLiteral("FE FE FE 68 %1 %2 16 ")
        .arg(body)
        .arg(sum, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// One exchange as the log shows it.
struct Exchange {
    QString sentFrame;   // hex with blanks, as the sent line and the echo line show it
    QString echoLabel;   // "读取表号命令回显："
    QString replyLabel;  // "读取表号回码信息："
};

}  // namespace

class TestCommandsEndToEnd : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readAndWriteAddress();
    void valveAndMeterData();
    void baseReadingReadBack();
    void rechargeAcceptedRefusedAndClear();
    void clockThenDebug();
    void questionAnsweredNo();
    void conversionErrors();
    void commandWhilePortClosed();
    void lostPort();
    void statusFlagsReachTheLog();
    void timeoutThenLateReply();
    void replyWhileQuestionOpen();
    void questionTexts();
    void windowKeepsRecords();
    void recordsThatCannotBeKept();

  private:
    // A meter started with `options` in place of the default one, its port opened.
    void Restart(const QStringList& options);
    // Presses the button and waits until the reply has ended the wait; `added` gets the log
    // lines the exchange added.
    void Run(const char* button, QStringList* added);
    // The sent line, the echo line and the reply line (followed by its empty line), in order,
    // at the start of `lines`; returns the decoded lines that follow.
    QStringList Check(const QStringList& lines, const QString& caption, const Exchange& x);

    // A frame to this test's meter: `rest` after the address (control code .. data).
    QString ToMeter(const QString& rest) const {
        return Framed("10 " + Packed(address_) + " " + rest);
    }
    // The window on this test's meter, the meter's address typed into its fields.
    void OpenWindow();

    std::unique_ptr<Meter> meter_;
    std::unique_ptr<rig::Window> window_;
    QRandomGenerator random_{qm::test::TestSeed()};
    MeterAddressText address_;  // drawn for each test
};

void TestCommandsEndToEnd::initTestCase() {
    qm::SetUpApplication();
}

void TestCommandsEndToEnd::init() {
    address_ = qm::test::DrawAddress(random_);
    meter_ = std::make_unique<Meter>(kProgram, address_.args());
    QVERIFY(!meter_->device().isEmpty());
    OpenWindow();
    QCOMPARE(rig::Window::Status(), rig::Window::OpenStatus(meter_->device()));
}

void TestCommandsEndToEnd::OpenWindow() {
    window_ = std::make_unique<rig::Window>(kNow);
    window_->OpenPort(meter_->device());
    QVERIFY(rig::Form()->Link().isOpen());
    rig::Window::Edit(qm::Input::Factory)->setText(address_.factory);
    rig::Window::Edit(qm::Input::Meter)->setText(address_.meter);
}

void TestCommandsEndToEnd::cleanup() {
    window_.reset();
    meter_.reset();
    qm::test::ReportSeedOnFailure();
}

void TestCommandsEndToEnd::Run(const char* button, QStringList* added) {
    const qsizetype before = window_->LogLines().size();
    rig::Window::Button(button)->click();
    QVERIFY2(rig::Form()->Link().replyTimer().isActive(), "nothing was sent");
    QTRY_VERIFY_WITH_TIMEOUT(!rig::Form()->Link().replyTimer().isActive(), 15000);
    *added = window_->LogLines().mid(before);
}

QStringList TestCommandsEndToEnd::Check(const QStringList& lines, const QString& caption,
                                        const Exchange& x) {
    const auto fail = [&](const char* what) {
        QTest::qFail(qPrintable(QStringLiteral("%1 in:\n%2").arg(what, lines.join(u'\n'))),
                     __FILE__, __LINE__);
        return QStringList{};
    };
    if (lines.size() < 4) return fail("too few lines");
    if (lines[0] != QStringLiteral("发送") + caption + x.sentFrame) return fail("sent line");
    if (lines[1] != x.echoLabel + x.sentFrame) return fail("echo line");
    if (!lines[2].startsWith(x.replyLabel + QStringLiteral("FE FE FE 68 ")) ||
        !lines[2].endsWith(QStringLiteral("16 ")))
        return fail("reply line");
    if (!lines[3].isEmpty()) return fail("empty line after the reply");
    return lines.mid(4);
}

// Read address writes the meter's address into both fields; write address gives the meter a
// new one, which reads back.
void TestCommandsEndToEnd::readAndWriteAddress() {
    QStringList lines;
    Run("ReadAddressButton", &lines);
    const QStringList decoded = Check(lines, QStringLiteral("读取表号命令："),
                                      {"FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00 49 16 ",
                                       "读取表号命令回显：", "读取表号回码信息："});
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(decoded.isEmpty());
    QCOMPARE(rig::Window::Edit(qm::Input::Factory)->text(), address_.factory);
    QCOMPARE(rig::Window::Edit(qm::Input::Meter)->text(), address_.meter);
    QVERIFY(lines[2].contains("10 " + Packed(address_) + " 83 03 81 0A"));

    const MeterAddressText written = qm::test::DrawAddress(random_);
    rig::Window::Edit(qm::Input::Factory)->setText(written.factory);
    rig::Window::Edit(qm::Input::Meter)->setText(written.meter);
    Run("WriteAddressButton", &lines);
    QCOMPARE(window_->boxes.size(), std::size_t(1));
    QCOMPARE(window_->boxes[0].text, QStringLiteral("你确定写入此表号"));
    QCOMPARE(window_->boxes[0].caption, QStringLiteral("警告"));
    Check(lines, QStringLiteral("写入表号命令："),
          {Framed("AA AA AA AA AA AA AA AA 15 0A A0 18 00 " + Packed(written)),
           "写入表号命令回显：", "写入表号回码信息："});
    QVERIFY(!QTest::currentTestFailed());

    Run("ReadAddressButton", &lines);
    QCOMPARE(rig::Window::Edit(qm::Input::Factory)->text(), written.factory);
    QCOMPARE(rig::Window::Edit(qm::Input::Meter)->text(), written.meter);
}

// With no valve item selected the valve command selects "关" and closes the valve; the meter
// data then reports it closed and selects "关" again after the operator picked "开".
void TestCommandsEndToEnd::valveAndMeterData() {
    QButtonGroup* valve = rig::Window::ValveGroup();
    valve->setExclusive(false);
    valve->checkedButton()->setChecked(false);
    valve->setExclusive(true);
    QCOMPARE(valve->checkedId(), -1);

    QStringList lines;
    Run("VavleCtrlButton", &lines);
    Check(lines, QStringLiteral("阀门控制命令："),
          {ToMeter("04 04 A0 17 00 99"), "阀门控制命令回显：", "阀门控制回码信息："});
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(valve->checkedId(), 1);

    valve->button(0)->setChecked(true);
    Run("ReadingMeterButton", &lines);
    const QStringList decoded =
        Check(lines, QStringLiteral("读取数据命令："),
              {ToMeter("01 03 90 1F 00"), " 读取数据命令回显：", "读取数据回码信息："});
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(decoded, (QStringList{"累计用量：0", "剩余用量：0", "总购买量：0", "购买次数：0",
                                   "仪表状态：[阀门:关闭][电压:正常][磁扰:正常]", ""}));
    QCOMPARE(valve->checkedId(), 1);

    // Opened again, it reads back open.
    valve->button(0)->setChecked(true);
    Run("VavleCtrlButton", &lines);
    QCOMPARE(lines.value(0), "发送阀门控制命令：" + ToMeter("04 04 A0 17 00 55"));
    Run("ReadingMeterButton", &lines);
    QVERIFY(lines.contains(QStringLiteral("仪表状态：[阀门:打开][电压:正常][磁扰:正常]")));
    QCOMPARE(valve->checkedId(), 0);
}

// A base reading typed digit by digit is written, and the meter data writes it back into the
// nine digit fields, which the command first set to 0.
void TestCommandsEndToEnd::baseReadingReadBack() {
    for (int i = 0; i < qm::kBaseDigits; ++i)
        rig::Window::Digit(i)->setText(QString::number(i + 1));
    QStringList lines;
    Run("WriteCoefficientButton", &lines);
    QCOMPARE(window_->boxes.size(), std::size_t(1));
    QCOMPARE(window_->boxes[0].text, QStringLiteral("你确定写入此底数"));
    Check(lines, QStringLiteral("写表底数命令："),
          {ToMeter("16 07 A0 16 00 07 5B CD 15"), "写表底数命令回显：", "写表底数回码信息："});
    QVERIFY(!QTest::currentTestFailed());

    for (int i = 0; i < qm::kBaseDigits; ++i) rig::Window::Digit(i)->setText(QStringLiteral("5"));
    Run("ReadingMeterButton", &lines);
    QVERIFY(lines.contains(QStringLiteral("累计用量：123456789")));
    for (int i = 0; i < qm::kBaseDigits; ++i)
        QCOMPARE(rig::Window::Digit(i)->text(), QString::number(i + 1));
}

// A purchase with the meter's next count is accepted ("充值成功"); one with any other count
// is refused, and no success line is shown. Clearing the meter empties its registers.
void TestCommandsEndToEnd::rechargeAcceptedRefusedAndClear() {
    rig::Window::Edit(qm::Input::PurchaseCount)->setText(QStringLiteral("1"));
    QStringList lines;
    Run("WriteRechargeButton", &lines);
    QCOMPARE(window_->boxes.size(), std::size_t(1));
    QCOMPARE(window_->boxes[0].text, QStringLiteral("你确定写入充值"));
    const QString sent = lines.value(0);
    QVERIFY2(sent.startsWith("发送写入充值命令：FE FE FE 68 10 " + Packed(address_) +
                             " 04 08 A0 13 00 "),
             qPrintable(sent));
    QStringList decoded = Check(lines, QStringLiteral("写入充值命令："),
                                {sent.mid(QStringLiteral("发送写入充值命令：").size()),
                                 "写入充值命令回显：", "写入充值回码信息："});
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(decoded, (QStringList{"充值成功", "表内充值次数：1", "表内末次成功购买量：837", ""}));

    rig::Window::Edit(qm::Input::PurchaseCount)->setText(QStringLiteral("5"));
    rig::Window::Edit(qm::Input::PurchaseAmount)->setText(QStringLiteral("100"));
    Run("WriteRechargeButton", &lines);
    QCOMPARE(lines.value(2).left(9), QStringLiteral("写入充值回码信息："));
    QCOMPARE(lines.mid(4), (QStringList{"表内充值次数：1", "表内末次成功购买量：837", ""}));

    Run("ReadingMeterButton", &lines);
    QVERIFY(lines.contains(QStringLiteral("剩余用量：837")));
    QVERIFY(lines.contains(QStringLiteral("总购买量：837")));
    QVERIFY(lines.contains(QStringLiteral("购买次数：1")));

    Run("ClearDataButton", &lines);
    QCOMPARE(window_->boxes.back().text, QStringLiteral("你确定清零此仪表"));
    Check(lines, QStringLiteral("清零仪表命令："),
          {ToMeter("04 04 A0 21 00 A5"), "清零仪表命令回显：", "清零仪表回码信息："});
    QVERIFY(!QTest::currentTestFailed());
    Run("ReadingMeterButton", &lines);
    QVERIFY(lines.contains(QStringLiteral("剩余用量：0")));
    QVERIFY(lines.contains(QStringLiteral("购买次数：0")));
}

// The clock command sends the local time; the meter's clock, read in the debug reply, runs
// on from it.
void TestCommandsEndToEnd::clockThenDebug() {
    QStringList lines;
    Run("SetDeviceClockButton", &lines);
    Check(
        lines, QStringLiteral("校准时钟命令："),
        {ToMeter("04 09 A0 FF 00 24 03 05 09 07 30"), "校准时钟命令回显：", "校准时钟回码信息："});
    QVERIFY(!QTest::currentTestFailed());

    Run("DebugDataButton", &lines);
    const QStringList decoded =
        Check(lines, QStringLiteral("调试信息命令："),
              {ToMeter("EF 03 FF FF 00"), "调试信息命令回显：", "调试信息回码信息："});
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(decoded.size(), 13);
    QVERIFY2(decoded[10].startsWith(QStringLiteral("系统时钟：2024/03/05-09:0")),
             qPrintable(decoded[10]));
    QVERIFY(decoded[11].startsWith(QStringLiteral("卡充次数：")));
    QCOMPARE(decoded[12], QString());
    QVERIFY(window_->boxes.empty());
}

// No ends the command after its preparation: nothing sent or logged, the changes kept, the
// focus back in the field the operator was in.
void TestCommandsEndToEnd::questionAnsweredNo() {
    window_->answer = QMessageBox::No;
    QLineEdit* count = rig::Window::Edit(qm::Input::PurchaseCount);
    count->setText(QStringLiteral("999"));
    rig::Window::Digit(2)->setText(QString());
    QLineEdit* factory = rig::Window::Edit(qm::Input::Factory);
    factory->setFocus();
    QCOMPARE(QApplication::focusWidget(), factory);
    const qsizetype before = window_->LogLines().size();

    rig::Window::Button("WriteRechargeButton")->click();
    QCOMPARE(count->text(), QStringLiteral("255"));
    rig::Window::Button("WriteCoefficientButton")->click();
    QCOMPARE(rig::Window::Digit(2)->text(), QStringLiteral("0"));
    for (const char* button : {"WriteAddressButton", "ClearDataButton"})
        rig::Window::Button(button)->click();

    QCOMPARE(window_->boxes.size(), std::size_t(4));
    for (const auto& box : window_->boxes) QCOMPARE(box.kind, qm::boxes::Kind::Question);
    QCOMPARE(QApplication::focusWidget(), factory);
    QCOMPARE(window_->LogLines().size(), before);
    QVERIFY(!rig::Form()->Link().replyTimer().isActive());
    QTest::qWait(300);  // and the meter says nothing
    QCOMPARE(window_->LogLines().size(), before);
}

// Pasted text that is no number: the conversion error box, nothing sent.
void TestCommandsEndToEnd::conversionErrors() {
    rig::Window::Digit(3)->setText(QStringLiteral("a"));
    rig::Window::Button("WriteCoefficientButton")->click();
    QCOMPARE(window_->boxes.size(), std::size_t(2));
    QCOMPARE(window_->boxes[0].kind, qm::boxes::Kind::Question);
    QCOMPARE(window_->boxes[1].kind, qm::boxes::Kind::Error);
    QCOMPARE(window_->boxes[1].caption, QStringLiteral("警告"));
    QCOMPARE(window_->boxes[1].text, QStringLiteral("'a' is not a valid integer value"));

    // The purchase count fails in the preparation already, before the question.
    rig::Window::Edit(qm::Input::PurchaseCount)->setText(QStringLiteral("1x"));
    rig::Window::Button("WriteRechargeButton")->click();
    QCOMPARE(window_->boxes.size(), std::size_t(3));
    QCOMPARE(window_->boxes[2].kind, qm::boxes::Kind::Error);
    QCOMPARE(window_->boxes[2].text, QStringLiteral("'1x' is not a valid integer value"));

    QVERIFY(window_->LogLines().isEmpty());
    QVERIFY(!rig::Form()->Link().replyTimer().isActive());
}

// The port closed: the preparation runs, "串口不可用！" is shown, nothing is logged.
void TestCommandsEndToEnd::commandWhilePortClosed() {
    rig::Window::LinkDialog([] { rig::Dialog()->commButton()->click(); });
    QVERIFY(!rig::Form()->Link().isOpen());
    QCOMPARE(rig::Window::Status(), rig::kClosedStatus);

    rig::Window::Digit(0)->setText(QStringLiteral("4"));
    rig::Window::Button("ReadAddressButton")->click();
    rig::Window::Button("ReadingMeterButton")->click();
    QCOMPARE(rig::Window::Edit(qm::Input::Factory)->text(), QString());
    QCOMPARE(rig::Window::Edit(qm::Input::Meter)->text(), QString());
    QCOMPARE(rig::Window::Digit(0)->text(), QStringLiteral("0"));
    QCOMPARE(window_->boxes.size(), std::size_t(2));
    for (const auto& box : window_->boxes) {
        QCOMPARE(box.kind, qm::boxes::Kind::Notice);
        QCOMPARE(box.caption, QStringLiteral("警告"));
        QCOMPARE(box.text, rig::kPortUnavailable);
    }
    QVERIFY(window_->LogLines().isEmpty());
    QVERIFY(!rig::Form()->Link().replyTimer().isActive());
}

// The meter process dies: one "Notice" box, the window shows the port closed, and the next
// command is refused.
void TestCommandsEndToEnd::lostPort() {
    meter_->process().kill();
    QVERIFY(meter_->process().waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(window_->boxes.size(), std::size_t(1), 10000);
    QCOMPARE(window_->boxes[0].kind, qm::boxes::Kind::SerialNotice);
    QCOMPARE(window_->boxes[0].caption, QStringLiteral("Notice"));
    QCOMPARE(rig::Window::Caption(), QStringLiteral("打开串口"));
    QVERIFY(rig::Window::GroupEnabled());
    QCOMPARE(rig::Window::Status(), rig::kClosedStatus);
    QTest::qWait(200);
    QCOMPARE(window_->boxes.size(), std::size_t(1));

    rig::Window::Button("DebugDataButton")->click();
    QCOMPARE(window_->boxes.size(), std::size_t(2));
    QCOMPARE(window_->boxes[1].text, rig::kPortUnavailable);
    QVERIFY(window_->LogLines().isEmpty());
}

void TestCommandsEndToEnd::Restart(const QStringList& options) {
    window_.reset();
    meter_.reset();
    meter_ = std::make_unique<Meter>(kProgram, address_.args() + options);
    QVERIFY(!meter_->device().isEmpty());
    OpenWindow();
}

// The meter's low-voltage and magnetic-interference status bits reach the log.
void TestCommandsEndToEnd::statusFlagsReachTheLog() {
    Restart({QStringLiteral("--low-voltage"), QStringLiteral("--magnetic")});
    QStringList lines;
    Run("ReadingMeterButton", &lines);
    QVERIFY2(lines.contains(QStringLiteral("仪表状态：[阀门:打开][电压:欠压][磁扰:异常]")),
             qPrintable(lines.join(u'\n')));
}

// No reply within 5 s: the timeout line; the reply that comes later is not this command's
// and is not decoded.
void TestCommandsEndToEnd::timeoutThenLateReply() {
    Restart({QStringLiteral("--delay"), QStringLiteral("5600")});
    QElapsedTimer clock;
    clock.start();
    const qsizetype before = window_->LogLines().size();
    rig::Window::Button("ReadingMeterButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!rig::Form()->Link().replyTimer().isActive(), 15000);
    QVERIFY2(clock.elapsed() >= 4900, qPrintable(QString::number(clock.elapsed())));
    // The timeout line ends with CR LF: an empty line follows it.
    const QStringList tail = {QStringLiteral("命令超时请检查线路！"), QString()};
    QCOMPARE(window_->LogLines().mid(before).mid(2), tail);  // after the sent line and echo
    QTest::qWait(1500);                                      // the late reply arrives meanwhile
    const QStringList lines = window_->LogLines().mid(before);
    QCOMPARE(lines.filter(QStringLiteral("回码信息")).size(), 0);
    QCOMPARE(lines.mid(2), tail);
    QCOMPARE(rig::Window::Digit(0)->text(), QStringLiteral("0"));
}

// A reply that arrives while a confirmation question is open is shown at once; the answer
// "No" sends nothing.
void TestCommandsEndToEnd::replyWhileQuestionOpen() {
    Restart({QStringLiteral("--delay"), QStringLiteral("200")});
    rig::Window::Edit(qm::Input::Factory)->clear();
    rig::Window::Edit(qm::Input::Meter)->clear();
    bool asked = false;
    qm::boxes::SetAnswerer([&](const qm::boxes::Box& box) -> QMessageBox::StandardButton {
        window_->boxes.push_back(box);
        if (box.kind != qm::boxes::Kind::Question) return QMessageBox::Ok;
        asked = true;
        // The operator reads the question while the meter answers the earlier command.
        QElapsedTimer waited;
        waited.start();
        while (rig::Form()->Link().replyAwaited() && waited.elapsed() < 10000) QTest::qWait(20);
        return QMessageBox::No;
    });
    rig::Window::Button("ReadAddressButton")->click();
    rig::Window::Button("WriteAddressButton")->click();
    QVERIFY(asked);
    QCOMPARE(rig::Window::Edit(qm::Input::Factory)->text(), address_.factory);
    QCOMPARE(rig::Window::Edit(qm::Input::Meter)->text(), address_.meter);
    QCOMPARE(window_->LogLines().filter(QStringLiteral("读取表号回码信息")).size(), 1);
    QCOMPARE(window_->LogLines().filter(QStringLiteral("写入表号命令")).size(), 0);
    QCOMPARE(window_->boxes.size(), std::size_t(1));
}

// The four commands that change the meter ask first, each with its own question.
void TestCommandsEndToEnd::questionTexts() {
    window_->answer = QMessageBox::No;
    const std::pair<const char*, const char*> asks[] = {
        {"WriteAddressButton", "你确定写入此表号"},
        {"WriteRechargeButton", "你确定写入充值"},
        {"ClearDataButton", "你确定清零此仪表"},
        {"WriteCoefficientButton", "你确定写入此底数"},
    };
    for (const auto& [button, question] : asks) {
        rig::Window::Button(button)->click();
        QCOMPARE(window_->boxes.back().text, QString::fromUtf8(question));
    }
    for (const char* button : {"ReadAddressButton", "VavleCtrlButton", "ReadingMeterButton",
                               "SetDeviceClockButton", "DebugDataButton"}) {
        QStringList lines;
        Run(button, &lines);
    }
    QCOMPARE(window_->boxes.size(), std::size_t(4));
    QCOMPARE(rig::Window::Button("DebugDataButton")->toolTip(),
             QStringLiteral("读取调试信息 (Ctrl+8)"));
}

// Every exchange of the window becomes a row in the records, written on the writer thread.
void TestCommandsEndToEnd::windowKeepsRecords() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("records.sqlite3"));
    qputenv(qm::records::kRecordsVariable, file.toLocal8Bit());
    Restart({});
    qunsetenv(qm::records::kRecordsVariable);
    rig::Window::Edit(qm::Input::PurchaseCount)->setText(QStringLiteral("1"));
    rig::Window::Edit(qm::Input::PurchaseAmount)->setText(QStringLiteral("500"));
    QStringList lines;
    for (const char* button : {"ReadAddressButton", "ReadingMeterButton", "WriteRechargeButton"})
        Run(button, &lines);
    const QString port = meter_->device();
    cleanup();  // closing the window writes what is queued

    QString error;
    const auto store = qm::records::RecordStore::open(qm::records::LocationFromText(file), &error);
    QVERIFY2(store, qPrintable(error));
    const qm::records::QueryResult result = store->query({});
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QCOMPARE(result.rows.size(), 3);  // newest first
    const qm::records::ExchangeRecord& recharge = result.rows[0];
    QCOMPARE(recharge.command, QStringLiteral("recharge"));
    QCOMPARE(recharge.outcome, qm::records::Outcome::Ok);
    QCOMPARE(recharge.factory, address_.factory);
    QCOMPARE(recharge.meter, address_.meter);
    QCOMPARE(recharge.purchaseCount, QStringLiteral("1"));
    QCOMPARE(recharge.purchaseAmount, QStringLiteral("500"));
    QCOMPARE(recharge.verified, std::optional<bool>(true));
    QVERIFY(recharge.sentHex.startsWith("FE FE FE 68 10 " + Packed(address_) + " 04"));
    QVERIFY(recharge.replyHex.startsWith("FE FE FE 68 10 " + Packed(address_) + " 84"));
    QCOMPARE(result.rows[1].command, QStringLiteral("read-data"));
    QCOMPARE(result.rows[1].reply.value(QStringLiteral("valve")).toString(),
             QStringLiteral("open"));
    QCOMPARE(result.rows[2].command, QStringLiteral("read-address"));
    QCOMPARE(result.rows[2].factory, QString());  // broadcast
    QCOMPARE(result.rows[2].reply.value(QStringLiteral("meter")).toString(), address_.meter);
    for (const auto& row : result.rows) {
        QCOMPARE(row.port, port);
        QCOMPARE(row.line, QStringLiteral("2400 8N1"));
    }
    QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFileDevice::Permissions());

    // quillmere-cli keeps the same rows for the same commands against a fresh meter.
    const QString cliFile = dir.filePath(QStringLiteral("cli.sqlite3"));
    {
        Meter meter(kProgram, address_.args());
        QVERIFY(!meter.device().isEmpty());
        QProcess cli;
        cli.start(QStringLiteral(QM_CLI_PROGRAM),
                  QStringList{"send", "read-address", "read-data", "recharge", "--count", "1",
                              "--amount", "500", "--port", meter.device(), "--records", cliFile} +
                      address_.args());
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 0);
    }
    const auto cliStore =
        qm::records::RecordStore::open(qm::records::LocationFromText(cliFile), &error);
    QVERIFY2(cliStore, qPrintable(error));
    const QList<qm::records::ExchangeRecord> cliRows = cliStore->query({}).rows;
    QCOMPARE(cliRows.size(), result.rows.size());
    for (qsizetype i = 0; i < cliRows.size(); ++i) {
        qm::records::ExchangeRecord window = result.rows[i];
        qm::records::ExchangeRecord line = cliRows[i];
        // What differs by nature: when, and on which pty.
        for (auto* r : {&window, &line}) {
            r->timeUtc = {};
            r->timeLocal.clear();
            r->port.clear();
        }
        QCOMPARE(line, window);
    }
}

// Records that cannot be written: the exchanges go on, and one log line says why.
void TestCommandsEndToEnd::recordsThatCannotBeKept() {
    qputenv(qm::records::kRecordsVariable, "/dev/null/records/records.sqlite3");
    Restart({});
    qunsetenv(qm::records::kRecordsVariable);
    QStringList lines;
    Run("ReadAddressButton", &lines);
    Run("ReadingMeterButton", &lines);
    QCOMPARE(lines.filter(QStringLiteral("读取数据回码信息")).size(), 1);
    QTRY_COMPARE(window_->LogLines().filter(QStringLiteral("通信记录未能保存")).size(), 1);
    QTest::qWait(300);
    QCOMPARE(window_->LogLines().filter(QStringLiteral("通信记录未能保存")).size(), 1);
    QVERIFY(window_->boxes.empty());
}

QTEST_MAIN(TestCommandsEndToEnd)
#include "tst_commands_e2e.moc"
