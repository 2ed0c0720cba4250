// Labels of a production run on real files: a PASS gets its PDF (read back by zbarimg) and a
// note in a real SQLite records file, a FAIL nothing; a label that cannot be saved or printed
// is noted with its reason; a reprint; the settings kept in an INI file.
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "LabelReader.h"
#include "labels/MeterLabels.h"
#include "records/production/MeterNumbers.h"
#include "records/store/RecordStore.h"
#include "station/LabelRecorder.h"

using namespace qm;
using labels::LabelSettings;

namespace {

constexpr char kFactory[] = "786710";

struct Fixture {
    Fixture() {
        store = records::RecordStore::open(records::LocationFromText(dir.filePath("r.sqlite3")),
                                           &error);
        if (!store) return;
        numbers = std::make_unique<records::MeterNumbers>(*store);
        folder = dir.filePath(QStringLiteral("labels"));
        QDir().mkpath(folder);
        LabelSettings s;
        s.enabled = true;
        s.destination = LabelSettings::Destination::Folder;
        s.folder = folder;
        meterLabels = std::make_unique<labels::MeterLabels>();
        meterLabels->setRecorder(station::LabelRecorder(*numbers));
        meterLabels->setSettings(s);
    }
    // The next number of the factory, handed out as a run would.
    QString allocate() {
        return numbers->allocateNext(kFactory, QStringLiteral("st"), QStringLiteral("run")).meter;
    }
    records::LabelNote note(const QString& meter) {
        const auto n = numbers->find(kFactory, meter);
        return n ? n->label : records::LabelNote{QStringLiteral("no number"), {}, {}};
    }
    QStringList files() const { return QDir(folder).entryList(QDir::Files); }

    QTemporaryDir dir;
    QString error;
    QString folder;
    std::unique_ptr<records::RecordStore> store;
    std::unique_ptr<records::MeterNumbers> numbers;
    std::unique_ptr<labels::MeterLabels> meterLabels;
};

}  // namespace

class TestMeterLabels : public QObject {
    Q_OBJECT

  private slots:
    void passGetsLabelFailDoesNot();
    void notSavedNeverFails();
    void missingPrinterNoted();
    void reprint();
    void settingsKept();
};

void TestMeterLabels::passGetsLabelFailDoesNot() {
    Fixture f;
    QVERIFY2(f.store, qPrintable(f.error));
    QSignalSpy done(f.meterLabels.get(), &labels::MeterLabels::labelDone);
    const QString pass = f.allocate();
    const QString fail = f.allocate();
    f.meterLabels->meterEnded(true, kFactory, pass);
    f.meterLabels->meterEnded(false, kFactory, fail);

    const QString digits = QStringLiteral("786710") + pass;
    QCOMPARE(f.files(), QStringList{digits + QStringLiteral(".pdf")});
    QCOMPARE(qm::test::Symbols(QDir(f.folder).filePath(f.files().first())),
             qm::test::LabelSymbols(digits));
    QCOMPARE(done.size(), 1);
    const auto outcome = done.first().first().value<labels::LabelOutcome>();
    QVERIFY(outcome.ok());
    QCOMPARE(outcome.meter, pass);
    QCOMPARE(outcome.recordError, QString());
    QCOMPARE(f.note(pass).state, QString("saved"));
    QCOMPARE(f.note(pass).target, QDir(f.folder).filePath(digits + ".pdf"));
    QCOMPARE(f.note(fail).state, QString());

    // Labels off: a PASS gets none either.
    LabelSettings off = f.meterLabels->settings();
    off.enabled = false;
    f.meterLabels->setSettings(off);
    const QString quiet = f.allocate();
    f.meterLabels->meterEnded(true, kFactory, quiet);
    QCOMPARE(f.files().size(), 1);
    QCOMPARE(f.note(quiet).state, QString());
}

// A folder that cannot be written: the label is reported and noted as not saved, with the
// path and the reason.
void TestMeterLabels::notSavedNeverFails() {
    Fixture f;
    QVERIFY2(f.store, qPrintable(f.error));
    LabelSettings s = f.meterLabels->settings();
    s.folder = f.dir.filePath(QStringLiteral("missing/folder"));
    f.meterLabels->setSettings(s);
    QSignalSpy done(f.meterLabels.get(), &labels::MeterLabels::labelDone);
    const QString meter = f.allocate();
    f.meterLabels->meterEnded(true, kFactory, meter);
    QCOMPARE(done.size(), 1);
    const auto outcome = done.first().first().value<labels::LabelOutcome>();
    QVERIFY(!outcome.ok());
    const QString path = s.folder + QStringLiteral("/786710") + meter + QStringLiteral(".pdf");
    QCOMPARE(outcome.where(), path);
    QVERIFY2(outcome.reason().startsWith(QStringLiteral("cannot write ") + path),
             qPrintable(outcome.reason()));
    const records::LabelNote note = f.note(meter);
    QCOMPARE(note.state, QString("failed"));
    QCOMPARE(note.target, path);
    QCOMPARE(note.reason, outcome.reason());
}

void TestMeterLabels::missingPrinterNoted() {
    Fixture f;
    QVERIFY2(f.store, qPrintable(f.error));
    LabelSettings s = f.meterLabels->settings();
    s.destination = LabelSettings::Destination::Printer;
    s.printer = QStringLiteral("qm-no-such-printer");
    f.meterLabels->setSettings(s);
    const QString meter = f.allocate();
    f.meterLabels->meterEnded(true, kFactory, meter);
    const records::LabelNote note = f.note(meter);
    QCOMPARE(note.state, QString("failed"));
    QCOMPARE(note.target, s.printer);
    QCOMPARE(note.reason, QString("no printer named 'qm-no-such-printer'"));
}

// A reprint goes where labels go, with labels on or off, and its note replaces the last one.
void TestMeterLabels::reprint() {
    Fixture f;
    QVERIFY2(f.store, qPrintable(f.error));
    LabelSettings s = f.meterLabels->settings();
    s.enabled = false;
    s.folder = f.dir.filePath(QStringLiteral("missing"));
    f.meterLabels->setSettings(s);
    const QString meter = f.allocate();
    QVERIFY(!f.meterLabels->reprint(kFactory, meter).ok());
    QCOMPARE(f.note(meter).state, QString("failed"));

    s.folder = f.folder;
    f.meterLabels->setSettings(s);
    const labels::LabelOutcome again = f.meterLabels->reprint(kFactory, meter);
    QVERIFY(again.ok());
    QVERIFY(again.reprint);
    QCOMPARE(f.note(meter).state, QString("saved"));
    QCOMPARE(f.note(meter).reason, QString());
    QCOMPARE(f.files().size(), 1);

    // A meter the records do not know still gets its label; the note says it was not kept.
    const labels::LabelOutcome unknown = f.meterLabels->reprint(kFactory, "00000077");
    QVERIFY(unknown.ok());
    QVERIFY(unknown.recordError.contains("no such number"));
}

void TestMeterLabels::settingsKept() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("station.ini"));
    LabelSettings s;
    s.enabled = true;
    s.destination = LabelSettings::Destination::Folder;
    s.printer = QStringLiteral("Label");
    s.folder = QStringLiteral("/srv/labels");
    s.size = {50, 30, 1.5};
    s.line = QStringLiteral("一号线");
    {
        QSettings store(ini, QSettings::IniFormat);
        labels::SaveLabelSettings(store, s);
    }
    QSettings store(ini, QSettings::IniFormat);
    QVERIFY(labels::LoadLabelSettings(store) == s);

    // Values out of range keep their defaults.
    store.setValue(QStringLiteral("labels/width"), 5);
    store.setValue(QStringLiteral("labels/margin"), 15);  // half of 30 leaves no room
    const LabelSettings loaded = labels::LoadLabelSettings(store);
    QCOMPARE(loaded.size.width, labels::LabelSize{}.width);
    QCOMPARE(loaded.size.margin, labels::LabelSize{}.margin);
    QCOMPARE(loaded.size.height, 30.0);
}

QTEST_MAIN(TestMeterLabels)
#include "tst_meter_labels.moc"
