// The port list's order and texts, the line-setting tables and the connection text.
#include <QSerialPortInfo>
#include <QtTest>

#include "serial/LineSettings.h"
#include "serial/PortList.h"

// Checks the port list's natural sort, its merging of system and extra ports, and the
// text-to-setting lookups, each slot independent of the others.
class TestPorts : public QObject {
    Q_OBJECT

  private slots:
    void naturalOrder_data();
    void naturalOrder();
    void sortKeepsDuplicates();
    void systemAndExtraPorts();
    void lineSettingTables();
};

void TestPorts::naturalOrder_data() {
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("higher");
    QTest::newRow("COM3 < COM10") << "COM3"
                                  << "COM10";
    QTest::newRow("COM9 < COM10") << "COM9"
                                  << "COM10";
    QTest::newRow("ttyS2 < ttyS10") << "ttyS2"
                                    << "ttyS10";
    // The text before the digits decides first: "S" sorts before "USB", so the 10 never meets the
    // 0.
    QTest::newRow("ttyS10 < ttyUSB0") << "ttyS10"
                                      << "ttyUSB0";
    // A name that is a prefix of another sorts before it.
    QTest::newRow("prefix first") << "COM"
                                  << "COM1";
    QTest::newRow("pts") << "/dev/pts/3"
                         << "/dev/pts/12";
    // Both numbers exceed the 64-bit unsigned range, so the comparison must not rely on parsing
    // digit runs into an integer.
    QTest::newRow("long numbers") << "COM99999999999999999998"
                                  << "COM99999999999999999999";
}

void TestPorts::naturalOrder() {
    QFETCH(QString, lower);
    QFETCH(QString, higher);
    // Each pair is checked both ways and against itself, so the comparison must be antisymmetric
    // and return zero for equal text.
    QVERIFY(qm::NaturalCompare(lower, higher) < 0);
    QVERIFY(qm::NaturalCompare(higher, lower) > 0);
    QCOMPARE(qm::NaturalCompare(lower, lower), 0);
}

void TestPorts::sortKeepsDuplicates() {
    // The second field is the path, used below to tell the entries apart after sorting.
    QList<qm::PortEntry> ports{{"COM10", "a", ""},
                               {"COM3", "b", ""},
                               {"COM4", "c", ""},
                               {"COM3", "d", ""},
                               {"COM03", "e", ""}};
    // COM3, COM3 and COM03 compare equal by number, so the sort must be stable: b, d, e, then COM4
    // (c) and COM10 (a).
    qm::SortPorts(ports);
    QStringList order;
    for (const auto& p : ports) order << p.path;
    // Equal numbers keep the order they came in.
    QCOMPARE(order, (QStringList{"b", "d", "e", "c", "a"}));
}

void TestPorts::systemAndExtraPorts() {
    // Colon-separated; the empty entries from "::" and the trailing colon are skipped, while the
    // repeated ttyV2 is kept, giving three extras.
    qputenv("QUILLMERE_EXTRA_PORTS", "/tmp/qm/ttyV10::/tmp/qm/ttyV2:/tmp/qm/ttyV2:");
    const QList<qm::PortEntry> ports = qm::AvailablePorts();
    const QList<QSerialPortInfo> system = QSerialPortInfo::availablePorts();
    QCOMPARE(ports.size(), system.size() + 3);

    QStringList extras;
    for (int i = 0; i < ports.size(); ++i) {
        // Extras are not appended but sorted in with the system ports by their shown text.
        if (i > 0) QVERIFY(qm::NaturalCompare(ports[i - 1].text, ports[i].text) <= 0);
        if (ports[i].text.startsWith("/tmp/qm/")) {
            QCOMPARE(ports[i].path, ports[i].text);
            extras << ports[i].text;
        }
    }
    QCOMPARE(extras, (QStringList{"/tmp/qm/ttyV2", "/tmp/qm/ttyV2", "/tmp/qm/ttyV10"}));

    // A system port shows its name, opens by its device path, and explains itself.
    for (const QSerialPortInfo& info : system) {
        // System ports are matched by device path, since their shown text is only the port name.
        const auto it = std::find_if(ports.begin(), ports.end(), [&](const qm::PortEntry& p) {
            return p.path == info.systemLocation();
        });
        QVERIFY(it != ports.end());
        QCOMPARE(it->text, info.portName());
        QVERIFY(it->toolTip.contains(info.description()));
        QVERIFY(it->toolTip.contains(info.manufacturer()));
    }
    // With the variable gone, only the system ports remain.
    qunsetenv("QUILLMERE_EXTRA_PORTS");
    QCOMPARE(qm::AvailablePorts().size(), system.size());
}

void TestPorts::lineSettingTables() {
    // By meaning, not by position in the list.
    QCOMPARE(qm::ParityFromText(u"N"), QSerialPort::NoParity);
    QCOMPARE(qm::ParityFromText(u"E"), QSerialPort::EvenParity);
    QCOMPARE(qm::ParityFromText(u"M"), QSerialPort::MarkParity);
    QCOMPARE(qm::ParityFromText(u"O"), QSerialPort::OddParity);
    QCOMPARE(qm::ParityFromText(u"S"), QSerialPort::SpaceParity);
    QCOMPARE(qm::ParityFromText(u"X"), std::nullopt);
    QCOMPARE(qm::StopBitsFromText(u"1"), QSerialPort::OneStop);
    QCOMPARE(qm::StopBitsFromText(u"2"), QSerialPort::TwoStop);
    QCOMPARE(qm::StopBitsFromText(u"3"), std::nullopt);
    QCOMPARE(qm::DataBitsFromText(u"5"), QSerialPort::Data5);
    QCOMPARE(qm::DataBitsFromText(u"8"), QSerialPort::Data8);
    QCOMPARE(qm::DataBitsFromText(u"9"), std::nullopt);
    QCOMPARE(qm::BaudRateFromText(u"2400"), 2400);
    // Zero and empty text are both refused rather than turned into a rate.
    QCOMPARE(qm::BaudRateFromText(u"0"), std::nullopt);
    QCOMPARE(qm::BaudRateFromText(u""), std::nullopt);
}

QTEST_GUILESS_MAIN(TestPorts)
#include "tst_ports.moc"
