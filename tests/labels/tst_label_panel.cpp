// The station's label controls, offscreen: "打印标签" kept in the station's settings,
// "补打" for the meter named, and the outcome shown (in red when the label was not printed,
// naming the file and saying the meter's result stands). Real SQLite records, real files.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "CupsServer.h"
#include "LabelReader.h"
#include "forms/LabelPanel.h"
#include "records/production/MeterNumbers.h"
#include "records/store/RecordStore.h"
#include "station/LabelRecorder.h"

using namespace qm;
using labels::LabelSettings;

class TestLabelPanel : public QObject {
    Q_OBJECT

  private slots:
    // First: libcups takes CUPS_SERVER when it is first asked.
    void printerFromTheSystemList();
    void reprintAndSettings();
};

void TestLabelPanel::reprintAndSettings() {
    QTemporaryDir dir;
    QString error;
    auto store =
        records::RecordStore::open(records::LocationFromText(dir.filePath("r.sqlite3")), &error);
    QVERIFY2(store, qPrintable(error));
    records::MeterNumbers numbers(*store);
    const QString meter = numbers.allocateNext("786710", "st", "run").meter;
    QCOMPARE(meter, QString("00000001"));

    const QString folder = dir.filePath("labels");
    QSettings settings(dir.filePath("station.ini"), QSettings::IniFormat);
    LabelSettings s;
    s.destination = LabelSettings::Destination::Folder;
    s.folder = dir.filePath("missing");
    labels::SaveLabelSettings(settings, s);

    labels::MeterLabels meterLabels;
    meterLabels.setRecorder(station::LabelRecorder(numbers));
    LabelPanel panel;
    panel.attach(&meterLabels, &settings);
    panel.show();
    QCOMPARE(meterLabels.settings(), s);  // taken from the station's settings

    auto* check = panel.findChild<QCheckBox*>("printLabelsCheck");
    auto* reprint = panel.findChild<QPushButton*>("reprintButton");
    auto* status = panel.findChild<QLabel*>("statusLabel");
    QVERIFY(check && reprint && status);
    QVERIFY(!reprint->isEnabled());

    // "打印标签" on: kept in the settings at once.
    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(meterLabels.settings().enabled);
    QVERIFY(labels::LoadLabelSettings(settings).enabled);

    // "补打" into a folder that does not exist: shown in red, naming the file.
    panel.setReprintMeter("786710", meter);
    QVERIFY(reprint->isEnabled());
    QTest::mouseClick(reprint, Qt::LeftButton);
    const QString missing = s.folder + "/78671000000001.pdf";
    QVERIFY2(status->text().contains("标签未打印") && status->text().contains(missing) &&
                 status->text().contains("表计结果不变"),
             qPrintable(status->text()));
    QVERIFY(status->styleSheet().contains("#c00000"));
    QCOMPARE(numbers.find("786710", meter)->label.state, QString("failed"));

    // Into the folder made meanwhile: the file is there and the note says so.
    s.folder = folder;
    s.enabled = true;
    QVERIFY(QDir().mkpath(folder));
    meterLabels.setSettings(s);
    QTest::mouseClick(reprint, Qt::LeftButton);
    QVERIFY2(status->text().contains("标签已保存"), qPrintable(status->text()));
    QVERIFY(status->styleSheet().isEmpty());
    QVERIFY(QFile::exists(folder + "/78671000000001.pdf"));
    QCOMPARE(numbers.find("786710", meter)->label.state, QString("saved"));
}

// A printer of a real CUPS, chosen from the list the system offers; "补打" prints on it.
void TestLabelPanel::printerFromTheSystemList() {
    if (const QString why = qm::test::CupsServer::missing(); !why.isEmpty()) QSKIP(qPrintable(why));
    qm::test::CupsServer cups;
    if (const QString e = cups.start(); !e.isEmpty()) QFAIL(qPrintable(e));
    QCOMPARE(cups.addPdfQueue("qm-panel"), QString());

    QTemporaryDir dir;
    QSettings settings(dir.filePath("station.ini"), QSettings::IniFormat);
    labels::MeterLabels meterLabels;
    LabelPanel panel;
    panel.attach(&meterLabels, &settings);
    auto* printers = panel.findChild<QComboBox*>("printerBox");
    QVERIFY(printers);
    const int at = printers->findData(QStringLiteral("qm-panel"));
    QVERIFY2(at >= 0, qPrintable(qm::labels::PrinterNames().join(u',')));
    printers->setCurrentIndex(at);
    emit printers->activated(at);
    QCOMPARE(meterLabels.settings().printer, QString("qm-panel"));
    QCOMPARE(labels::LoadLabelSettings(settings).printer, QString("qm-panel"));

    const QSet<QString> before = qm::test::CupsServer::pdfFiles();
    panel.setReprintMeter("000001", "00000007");
    QTest::mouseClick(panel.findChild<QPushButton*>("reprintButton"), Qt::LeftButton);
    auto* status = panel.findChild<QLabel*>("statusLabel");
    QVERIFY2(status->text().contains("标签已打印"), qPrintable(status->text()));
    QSet<QString> added;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 90000) {
        added = qm::test::CupsServer::pdfFiles() - before;
        if (!added.isEmpty() && cups.idle("qm-panel")) break;
        QTest::qWait(100);
    }
    QVERIFY2(added.size() == 1, qPrintable(cups.Log()));
    const QString printed = qm::test::CupsServer::pdfFolder() + u'/' + *added.begin();
    const QSet<QString> symbols = qm::test::Symbols(printed);
    QFile::remove(printed);
    QCOMPARE(symbols, qm::test::LabelSymbols("00000100000007"));

    // The queue refuses jobs from now on: shown in red with the printer and the reason.
    QVERIFY(cups.reject("qm-panel", "out of labels"));
    QTest::mouseClick(panel.findChild<QPushButton*>("reprintButton"), Qt::LeftButton);
    QVERIFY2(status->text().contains("打印机 qm-panel 不接受作业") &&
                 status->text().contains("out of labels") &&
                 status->text().contains("表计结果不变"),
             qPrintable(status->text()));
}

QTEST_MAIN(TestLabelPanel)
#include "tst_label_panel.moc"
