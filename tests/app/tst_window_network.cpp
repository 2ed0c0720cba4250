// The operator window against a meter behind a real serial-device server (ser2net started by
// the test, the virtual meter on its pseudo-terminal): the port box takes a typed address,
// the nine buttons over rfc2217:// and tcp://, the address offered again at the next
// showing, and the server ended while a reply is awaited.
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "MeterProcess.h"
#include "RandomAddress.h"
#include "Ser2net.h"
#include "WindowRig.h"

namespace {

const QString kProgram = QStringLiteral(QM_METER_PROGRAM);
const QDateTime kNow(QDate(2024, 3, 5), QTime(9, 7, 30));

using Meter = qm::test::MeterProcess;
using qm::test::MeterAddressText;
using qm::test::Ser2net;

// Types the meter's `address` into the window's address fields.
void TypeAddress(const MeterAddressText& address) {
    rig::Window::Edit(qm::Input::Factory)->setText(address.factory);
    rig::Window::Edit(qm::Input::Meter)->setText(address.meter);
}

// Types `address` into the dialog's port box and opens it, as the operator does.
void OpenTyped(const QString& address) {
    rig::Window::LinkDialog([address] {
        QComboBox* box = rig::Dialog()->portBox();
        QVERIFY(box->isEditable());
        box->lineEdit()->clear();
        QTest::keyClicks(box->lineEdit(), address);
        rig::Dialog()->commButton()->click();
    });
}

}  // namespace

class TestWindowNetwork : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        qm::SetUpApplication();
        // The remembered addresses go to a settings folder of the test's own.
        QVERIFY(settings_.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
    }
    void cleanup() { qm::test::ReportSeedOnFailure(); }

    void nineCommands_data() {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("rfc2217") << "rfc2217";
        QTest::newRow("tcp") << "tcp";
    }
    void nineCommands() {
        QFETCH(QString, scheme);
        const MeterAddressText drawn = qm::test::DrawAddress(random_);
        Meter meter(kProgram, drawn.args());
        QVERIFY(!meter.device().isEmpty());
        Ser2net server(meter.device());
        QVERIFY2(server.ready(), server.output().constData());
        const QString address = scheme == u"tcp" ? server.tcpAddress() : server.rfc2217Address();
        qunsetenv("QUILLMERE_EXTRA_PORTS");
        rig::Window window(kNow);
        OpenTyped(address);
        QVERIFY(rig::Form()->Link().isOpen());
        QCOMPARE(rig::Window::Status(), rig::Window::OpenStatus(address));

        TypeAddress(drawn);
        rig::Window::Edit(qm::Input::PurchaseCount)->setText(QStringLiteral("1"));
        rig::Window::Edit(qm::Input::PurchaseAmount)->setText(QStringLiteral("500"));
        for (const char* button :
             {"ReadAddressButton", "WriteAddressButton", "VavleCtrlButton", "WriteRechargeButton",
              "ClearDataButton", "WriteCoefficientButton", "ReadingMeterButton",
              "SetDeviceClockButton", "DebugDataButton"}) {
            const qsizetype before = window.LogLines().size();
            rig::Window::Button(button)->click();
            QVERIFY2(rig::Form()->Link().replyTimer().isActive(), button);
            QTRY_VERIFY_WITH_TIMEOUT(!rig::Form()->Link().replyTimer().isActive(), 15000);
            const QStringList added = window.LogLines().mid(before);
            QVERIFY2(added.size() >= 3 && added[1].contains(QStringLiteral("命令回显：")) &&
                         added[2].contains(QStringLiteral("回码信息：FE FE FE 68 ")),
                     qPrintable(QString::fromLatin1(button) + u'\n' + added.join(u'\n')));
        }
        QVERIFY(rig::Form()->LogText().contains(QStringLiteral("充值成功")));

        // Closed, and shown again: the address is offered in the list.
        rig::Window::LinkDialog([] { rig::Dialog()->commButton()->click(); });
        QVERIFY(!rig::Form()->Link().isOpen());
        rig::Window::LinkDialog(
            [address] { QVERIFY(rig::Dialog()->portBox()->findText(address) >= 0); });
    }

    // ser2net ends while a reply is awaited: one notice, the closed state.
    void serverEndedMidReply() {
        const MeterAddressText drawn = qm::test::DrawAddress(random_);
        Meter meter(kProgram, drawn.args() + QStringList{"--delay", "3000"});
        Ser2net server(meter.device());
        QVERIFY2(server.ready(), server.output().constData());
        rig::Window window(kNow);
        OpenTyped(server.rfc2217Address());
        QVERIFY(rig::Form()->Link().isOpen());
        TypeAddress(drawn);
        rig::Window::Button("ReadingMeterButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            rig::Form()->LogText().contains(QStringLiteral("读取数据命令回显")), 15000);
        server.KillNow();
        QTRY_VERIFY_WITH_TIMEOUT(window.Boxes(qm::boxes::Kind::SerialNotice).size() == 1, 10000);
        QVERIFY(!rig::Form()->Link().isOpen());
        QVERIFY(window.Boxes(qm::boxes::Kind::SerialNotice)[0].text.startsWith(
            QStringLiteral("串口连接中断，串口已关闭！")));
        QCOMPARE(rig::Window::Caption(), QStringLiteral("打开串口"));
        QCOMPARE(rig::Window::Status(), rig::kClosedStatus);
        QTest::qWait(300);
        QCOMPARE(window.boxes.size(), std::size_t(1));
    }

  private:
    QTemporaryDir settings_;
    QRandomGenerator random_{qm::test::TestSeed()};
};

QTEST_MAIN(TestWindowNetwork)
#include "tst_window_network.moc"
