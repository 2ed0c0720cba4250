// The window and its serial port, offscreen, against a pseudo-terminal: opening and closing
// through the link dialog with the status texts, the open failures, a lost port, a failed
// write, and the port closed when the window closes.
#include <sys/stat.h>
#include <unistd.h>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

#include "PtyPeer.h"
#include "RandomAddress.h"
#include "WindowRig.h"
#include "protocol/Frame.h"
#include "protocol/Recharge.h"

namespace {

const QDateTime kNow(QDate(2024, 3, 5), QTime(9, 7, 30));
const QString kMissingDevice = QStringLiteral("/dev/quillmere-no-such-port");
// The read-address frame, the same whatever the fields hold.
const QByteArray kReadAddress = QByteArray::fromHex("FEFEFE68AAAAAAAAAAAAAAAA0303810A004916");

}  // namespace

class TestWindowLink : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void openDismissAndClose();
    void openFailures_data();
    void openFailures();
    void sendArmsTheTimer();
    void lostPort();
    void failedWrite();
    void closingTheWindowClosesThePort();
    void rechargeCheckCannotConvert();
    void shortcutsSendCommands();
    void reasonsUnderChineseLocales_data();
    void reasonsUnderChineseLocales();

  private:
    // A meter address drawn at random, typed into the window's address fields.
    qm::test::MeterAddressText TypeDrawnAddress();

    QRandomGenerator random_{qm::test::TestSeed()};
};

void TestWindowLink::initTestCase() {
    qm::SetUpApplication();
}

void TestWindowLink::cleanup() {
    qm::test::ReportSeedOnFailure();
}

qm::test::MeterAddressText TestWindowLink::TypeDrawnAddress() {
    const qm::test::MeterAddressText drawn = qm::test::DrawAddress(random_);
    rig::Window::Edit(qm::Input::Factory)->setText(drawn.factory);
    rig::Window::Edit(qm::Input::Meter)->setText(drawn.meter);
    return drawn;
}

// The status text follows every open, close and dismissal; the dialog closes after an open
// and stays after a close.
void TestWindowLink::openDismissAndClose() {
    PtyPeer peer;
    QVERIFY(peer.ok());
    rig::Window w(kNow);
    qputenv("QUILLMERE_EXTRA_PORTS", peer.path().toLocal8Bit());

    rig::Window::LinkDialog({});
    QCOMPARE(rig::Window::Status(), rig::kClosedStatus);
    QCOMPARE(rig::Window::Caption(), QStringLiteral("打开串口"));

    bool closedItself = false;
    rig::Window::LinkDialog([&] {
        rig::Window::SelectPort(peer.path());
        rig::Dialog()->commButton()->click();
        closedItself = !rig::Dialog()->isVisible();
    });
    QVERIFY(closedItself);
    QVERIFY(rig::Form()->Link().isOpen());
    QCOMPARE(rig::Window::Caption(), QStringLiteral("关闭串口"));
    QVERIFY(!rig::Window::GroupEnabled());
    QCOMPARE(rig::Window::Status(), rig::Window::OpenStatus(peer.path()));

    // Shown again while open: the open port, the group disabled; dismissed, still open.
    QString shownPort;
    bool groupEnabled = true;
    rig::Window::LinkDialog([&] {
        shownPort = rig::Dialog()->portBox()->currentText();
        groupEnabled = rig::Window::GroupEnabled();
    });
    QCOMPARE(shownPort, peer.path());
    QVERIFY(!groupEnabled);
    QCOMPARE(rig::Window::Status(), rig::Window::OpenStatus(peer.path()));

    // Closed in the dialog: it stays shown, the status text follows at once.
    bool stayed = false;
    QString statusInDialog;
    rig::Window::LinkDialog([&] {
        rig::Dialog()->commButton()->click();
        stayed = rig::Dialog()->isVisible();
        statusInDialog = rig::Window::Status();
    });
    QVERIFY(stayed);
    QCOMPARE(statusInDialog, rig::kClosedStatus);
    QVERIFY(!rig::Form()->Link().isOpen());
    QCOMPARE(rig::Window::Caption(), QStringLiteral("打开串口"));
    QVERIFY(rig::Window::GroupEnabled());
    QCOMPARE(rig::Window::Status(), rig::kClosedStatus);
    QVERIFY(w.boxes.empty());

    // And it opens again.
    w.OpenPort(peer.path());
    QVERIFY(rig::Form()->Link().isOpen());
}

void TestWindowLink::openFailures_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("kind");  // qm::boxes::Kind; -1 for no box
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::newRow("no port selected") << "none" << int(qm::boxes::Kind::Notice) << "警告"
                                      << "没有可用的串口号！";
    QTest::newRow("missing device") << "missing" << int(qm::boxes::Kind::SerialNotice) << "Notice"
                                    << "串口打开失败!";
    QTest::newRow("held by another") << "held" << int(qm::boxes::Kind::SerialNotice) << "Notice"
                                     << "串口打开失败!";
    // The whole refusal, as the command-line program gives it; %1 the device.
    QTest::newRow("parity refused") << "parity" << int(qm::boxes::Kind::SerialNotice) << "Notice"
                                    << "串口 %1 不接受串口参数 2400 8E1：";
    QTest::newRow("no permission") << "denied" << int(qm::boxes::Kind::SerialNotice) << "Notice"
                                   << "串口打开失败!";
}

// A failed open reports as it should, leaves the dialog up and the port closed, and holds
// nothing: the next attempt opens the port.
void TestWindowLink::openFailures() {
    QFETCH(QString, failure);
    if (failure == QStringLiteral("denied") && ::geteuid() != 0)
        QSKIP("acting as another user needs root");
    QFETCH(int, kind);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    PtyPeer peer;
    QVERIFY(peer.ok());
    rig::Window w(kNow);
    qputenv("QUILLMERE_EXTRA_PORTS", (peer.path() + u':' + kMissingDevice).toLocal8Bit());

    QSerialPort other;
    if (failure == QStringLiteral("held")) {
        other.setPortName(peer.path());
        QVERIFY(other.open(QIODevice::ReadWrite));
    }
    bool stayed = false;
    rig::Window::LinkDialog([&] {
        if (failure == QStringLiteral("none")) rig::Dialog()->portBox()->setCurrentIndex(-1);
        if (failure == QStringLiteral("missing")) rig::Window::SelectPort(kMissingDevice);
        if (failure == QStringLiteral("held")) rig::Window::SelectPort(peer.path());
        if (failure == QStringLiteral("denied")) rig::Window::SelectPort(peer.path());
        if (failure == QStringLiteral("parity")) {
            rig::Window::SelectPort(peer.path());
            rig::Dialog()
                ->findChild<QComboBox*>(QStringLiteral("CommCheckBitComboBox"))
                ->setCurrentIndex(1);  // "E": a pty keeps no parity
        }
        // An operator outside the device's group: the open runs as nobody on a device only
        // its owner may use.
        const bool denied = failure == QStringLiteral("denied");
        if (denied) QVERIFY(::chmod(qPrintable(peer.path()), 0600) == 0 && ::seteuid(65534) == 0);
        rig::Dialog()->commButton()->click();
        if (denied) QVERIFY(::seteuid(0) == 0);
        stayed = rig::Dialog()->isVisible();
    });
    QVERIFY(stayed);
    QVERIFY(!rig::Form()->Link().isOpen());
    QCOMPARE(rig::Window::Caption(), QStringLiteral("打开串口"));
    QVERIFY(rig::Window::GroupEnabled());
    QCOMPARE(rig::Window::Status(), rig::kClosedStatus);
    if (kind < 0) {
        QVERIFY(w.boxes.empty());
    } else {
        QCOMPARE(w.boxes.size(), std::size_t(1));
        QCOMPARE(int(w.boxes[0].kind), kind);
        QCOMPARE(w.boxes[0].caption, caption);
        if (text.contains(QStringLiteral("%1"))) {
            // Said with its reason, in the box and in the log.
            const QString start = text.arg(peer.path());
            QVERIFY2(w.boxes[0].text.startsWith(start) && w.boxes[0].text.size() > start.size(),
                     qPrintable(w.boxes[0].text));
            QCOMPARE(w.LogLines(), QStringList{w.boxes[0].text});
        } else {
            QCOMPARE(w.boxes[0].text, text);
        }
        // Only a refused permission sends the operator to the dialout group.
        QCOMPARE(w.boxes[0].detail.contains(QStringLiteral("dialout")),
                 failure == QStringLiteral("denied"));
        if (failure == QStringLiteral("missing")) {
            // The device and the system's reason, in the locale's language and decoded with
            // its character set (the Chinese locales: reasonsUnderChineseLocales).
            const QString reason = qEnvironmentVariableIsSet("QM_CHINESE_LOCALE")
                                       ? QStringLiteral("没有那个文件或目录")
                                       : QStringLiteral("No such file or directory");
            QCOMPARE(w.boxes[0].detail,
                     QStringLiteral("串口 %1 打开失败：%2").arg(kMissingDevice, reason));
        }
    }

    other.close();
    rig::Window::LinkDialog([&] {
        rig::Window::SelectPort(peer.path());
        rig::Dialog()
            ->findChild<QComboBox*>(QStringLiteral("CommCheckBitComboBox"))
            ->setCurrentIndex(0);
        rig::Dialog()->commButton()->click();
    });
    QVERIFY(rig::Form()->Link().isOpen());
    QCOMPARE(rig::Window::Status(), rig::Window::OpenStatus(peer.path()));
}

// A command on the open port: the frame on the line, the log line, the 5000 ms reply period.
void TestWindowLink::sendArmsTheTimer() {
    PtyPeer peer;
    QVERIFY(peer.ok());
    rig::Window w(kNow);
    w.OpenPort(peer.path());
    QVERIFY(rig::Form()->Link().isOpen());

    rig::Window::Button("ReadAddressButton")->click();
    QTRY_COMPARE(peer.drain(), kReadAddress);
    QCOMPARE(w.LogLines(),
             QStringList{QStringLiteral(
                 "发送读取表号命令：FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00 49 16 ")});
    QVERIFY(rig::Form()->Link().replyTimer().isActive());
    QCOMPARE(rig::Form()->Link().replyTimer().interval(), 5000);
    QVERIFY(w.boxes.empty());
}

// The far end goes away: one "Notice" box, the window shows the port closed, and a later
// command is refused as on a closed port.
void TestWindowLink::lostPort() {
    PtyPeer peer;
    QVERIFY(peer.ok());
    rig::Window w(kNow);
    w.OpenPort(peer.path());
    QVERIFY(rig::Form()->Link().isOpen());

    // A question first, answered No: a box's event loop leaves errno at EAGAIN, which is no
    // reason for the loss; the reason is found when the port fails.
    w.answer = QMessageBox::No;
    rig::Window::Button("WriteAddressButton")->click();
    QCOMPARE(w.boxes.size(), std::size_t(1));
    w.boxes.clear();
    w.captionsAtBox.clear();
    errno = EAGAIN;

    peer.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(w.boxes.size(), std::size_t(1), 10000);
    QCOMPARE(w.boxes[0].kind, qm::boxes::Kind::SerialNotice);
    QCOMPARE(w.boxes[0].caption, QStringLiteral("Notice"));
    QCOMPARE(w.boxes[0].text,
             QStringLiteral("串口连接中断，串口已关闭！\n对方已挂断（设备已拔出或对端已关闭）"));
    // The window showed the port closed before the notice said so.
    QCOMPARE(w.captionsAtBox[0], QStringLiteral("打开串口"));
    QVERIFY(!rig::Form()->Link().isOpen());
    QCOMPARE(rig::Window::Caption(), QStringLiteral("打开串口"));
    QVERIFY(rig::Window::GroupEnabled());
    QCOMPARE(rig::Window::Status(), rig::kClosedStatus);
    QTest::qWait(200);
    QCOMPARE(w.boxes.size(), std::size_t(1));

    rig::Window::Digit(4)->setText(QStringLiteral("7"));
    rig::Window::Button("ReadingMeterButton")->click();
    QCOMPARE(w.boxes.size(), std::size_t(2));
    QCOMPARE(w.boxes[1].kind, qm::boxes::Kind::Notice);
    QCOMPARE(w.boxes[1].text, rig::kPortUnavailable);
    QCOMPARE(rig::Window::Digit(4)->text(), QStringLiteral("0"));  // the preparation ran
    QVERIFY(w.LogLines().isEmpty());
    QVERIFY(!rig::Form()->Link().replyTimer().isActive());
}

// The line is gone and the next thing the operator does is send: "发送数据出错", then the
// port shows closed; nothing is logged and the loss is not reported a second time.
void TestWindowLink::failedWrite() {
    PtyPeer peer;
    QVERIFY(peer.ok());
    rig::Window w(kNow);
    w.OpenPort(peer.path());
    QVERIFY(rig::Form()->Link().isOpen());

    peer.closeMaster();
    rig::Window::Button("DebugDataButton")->click();
    QCOMPARE(w.boxes.size(), std::size_t(1));
    QCOMPARE(w.boxes[0].kind, qm::boxes::Kind::Notice);
    QCOMPARE(w.boxes[0].caption, QStringLiteral("警告"));
    QCOMPARE(w.boxes[0].text, QStringLiteral("发送数据出错"));
    QVERIFY(!rig::Form()->Link().isOpen());
    QCOMPARE(rig::Window::Caption(), QStringLiteral("打开串口"));
    QVERIFY(rig::Window::GroupEnabled());
    QCOMPARE(rig::Window::Status(), rig::kClosedStatus);
    QVERIFY(w.LogLines().isEmpty());
    QVERIFY(!rig::Form()->Link().replyTimer().isActive());
    QTest::qWait(200);
    QCOMPARE(w.boxes.size(), std::size_t(1));

    rig::Window::Button("DebugDataButton")->click();
    QCOMPARE(w.boxes.size(), std::size_t(2));
    QCOMPARE(w.boxes[1].text, rig::kPortUnavailable);
    QVERIFY(w.LogLines().isEmpty());
}

// Closing the main window closes the open port in order: free for the next program.
void TestWindowLink::closingTheWindowClosesThePort() {
    PtyPeer peer;
    QVERIFY(peer.ok());
    rig::Window w(kNow);
    w.OpenPort(peer.path());
    QVERIFY(rig::Form()->Link().isOpen());

    QVERIFY(rig::Form()->close());
    QVERIFY(!rig::Form()->Link().isOpen());
    QCOMPARE(rig::Window::Caption(), QStringLiteral("打开串口"));
    QVERIFY(w.boxes.empty());
    QSerialPort next;
    next.setPortName(peer.path());
    QVERIFY2(next.open(QIODevice::ReadWrite), qPrintable(next.errorString()));
}

// The purchase amount is emptied while the recharge reply is awaited: the reply's line is
// logged, its check cannot convert the amount, and the error box comes once the read has been
// handled; the frame after it in the same read is still assembled, and the link goes on.
void TestWindowLink::rechargeCheckCannotConvert() {
    PtyPeer peer;
    QVERIFY(peer.ok());
    rig::Window w(kNow);
    w.OpenPort(peer.path());
    const qm::test::MeterAddressText drawn = TypeDrawnAddress();
    rig::Window::Button("WriteRechargeButton")->click();  // answered Yes
    QTRY_VERIFY(!peer.drain().isEmpty());
    QVERIFY(rig::Form()->Link().replyAwaited());
    rig::Window::Edit(qm::Input::PurchaseAmount)->clear();

    // The reply from the meter of the drawn address, its recharge scrambled with its key.
    const qm::AddressBytes address =
        qm::PackMeterAddress((drawn.factory + drawn.meter).toStdString());
    const auto frame = [&](std::uint8_t c, std::uint8_t di1, std::span<const std::uint8_t> data) {
        qm::CommandBuffer buffer{};
        const int n = qm::BuildCommandFrame(buffer, false, address, c, 0xA0, di1, data);
        return QByteArray(reinterpret_cast<const char*>(buffer.data()), n);
    };
    const qm::RechargeData scrambled = qm::ScrambleRecharge(address, 5, 837);
    const std::uint8_t open[] = {0x55};
    QVERIFY(peer.write(frame(0x84, 0x13, scrambled) + frame(0x84, 0x17, open)));
    QTRY_COMPARE(w.boxes.size(), std::size_t(2));  // the question, then the error
    QCOMPARE(w.boxes[1].kind, qm::boxes::Kind::Error);
    QCOMPARE(w.boxes[1].text, QStringLiteral("'' is not a valid integer value"));
    const QStringList lines = w.LogLines();
    QCOMPARE(lines.filter(QStringLiteral("写入充值回码信息：")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("表内充值次数")).size(), 0);
    QCOMPARE(lines.filter(QStringLiteral("充值成功")).size(), 0);
    QVERIFY(!rig::Form()->Link().replyAwaited());
    QCOMPARE(rig::Form()->Link().assembler().position(), 0);

    // The link goes on with the next command.
    rig::Window::Button("ReadAddressButton")->click();
    QTRY_COMPARE(peer.drain().right(kReadAddress.size()), kReadAddress);
    qm::CommandBuffer buffer{};
    const int n = qm::BuildCommandFrame(buffer, false, address, 0x83, 0x81, 0x0A, {});
    QVERIFY(peer.write(QByteArray(reinterpret_cast<const char*>(buffer.data()), n)));
    QTRY_COMPARE(w.LogLines().filter(QStringLiteral("读取表号回码信息：")).size(), 1);
}

// The nine commands by their keys (Ctrl+1 to Ctrl+9), from a field and then from the log:
// each sends its frame as its button does; the button takes no focus, the logged line takes
// it to the log.
void TestWindowLink::shortcutsSendCommands() {
    PtyPeer peer;
    QVERIFY(peer.ok());
    rig::Window w(kNow);
    w.OpenPort(peer.path());
    QVERIFY(rig::Form()->Link().isOpen());
    TypeDrawnAddress();
    rig::Window::Edit(qm::Input::PurchaseCount)->setFocus();

    const qm::Command commands[] = {
        qm::Command::ReadAddress, qm::Command::WriteAddress, qm::Command::Valve,
        qm::Command::Recharge,    qm::Command::Clear,        qm::Command::BaseReading,
        qm::Command::ReadData,    qm::Command::Debug,        qm::Command::Clock};
    for (int i = 0; i < 9; ++i) {
        const QString caption = QString::fromUtf8(qm::Info(commands[i]).caption.data(),
                                                  qsizetype(qm::Info(commands[i]).caption.size()));
        peer.clearReceived();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(Qt::Key_1 + i), Qt::ControlModifier);
        QTRY_VERIFY2(peer.drain().endsWith('\x16'), qPrintable(caption));
        QTRY_VERIFY2(!w.LogLines().isEmpty() &&
                         w.LogLines().last().startsWith(QStringLiteral("发送") + caption),
                     qPrintable(caption));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("LogPrintMemo"));
    }
    // The four commands that change the meter asked first.
    QCOMPARE(w.Boxes(qm::boxes::Kind::Question).size(), std::size_t(4));
}

void TestWindowLink::reasonsUnderChineseLocales_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("UTF-8") << "zh_CN.UTF-8";
    QTest::newRow("GB18030") << "zh_CN.GB18030";
}

// The lost port's reason after a question box, and a failed open's, under a Chinese locale of
// either character set: this program again, under locales made for it with localedef.
void TestWindowLink::reasonsUnderChineseLocales() {
    QFETCH(QString, locale);
    static QTemporaryDir locales;
    QVERIFY(locales.isValid());
    static bool made = false;
    if (!made) {
        // Both at once: each takes a while.
        std::vector<std::unique_ptr<QProcess>> runs;
        for (const char* charset : {"UTF-8", "GB18030"}) {
            auto run = std::make_unique<QProcess>();
            run->setProcessChannelMode(QProcess::MergedChannels);
            run->start(QStringLiteral("localedef"),
                       {QStringLiteral("-i"), QStringLiteral("zh_CN"), QStringLiteral("-f"),
                        QString::fromLatin1(charset),
                        locales.filePath(QStringLiteral("zh_CN.") + QString::fromLatin1(charset))});
            runs.push_back(std::move(run));
        }
        for (auto& run : runs) {
            QVERIFY2(run->waitForFinished(240000), "localedef did not finish");
            QVERIFY2(run->exitStatus() == QProcess::NormalExit && run->exitCode() == 0,
                     run->readAll().constData());
        }
        made = true;
    }
    QVERIFY(QFile::exists(locales.filePath(locale + QStringLiteral("/LC_CTYPE"))));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOCPATH"), locales.path());
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("LANG"), locale);
    environment.insert(QStringLiteral("QM_CHINESE_LOCALE"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("lostPort"), QStringLiteral("openFailures:missing device")});
    QVERIFY(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
    // Both ran, and neither was skipped.
    QVERIFY2(output.contains("Totals: 4 passed, 0 failed, 0 skipped"), output.constData());
}

QTEST_MAIN(TestWindowLink)
#include "tst_window_link.moc"
