// The records handed on: a spreadsheet read back by an independent reader (openpyxl), a
// backup taken while another program writes, and rows found under the number a
// write-address command wrote.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "PgServer.h"
#include "RecordsSupport.h"
#include "records/export/Backup.h"
#include "records/export/Xlsx.h"
#include "records/store/RecordStore.h"
#include "records/store/Schema.h"

using namespace qm::records;
using qm::test::FullRecord;
using qm::test::RawSqlite;

namespace {

std::unique_ptr<RecordStore> OpenFile(const QString& path, QString* error = nullptr) {
    return RecordStore::open(LocationFromText(path), error);
}

// openpyxl's view of a workbook: the header, the frozen cell, the column widths, and the
// given cells with their type and value.
const char kReader[] = R"PY(
import json, sys, datetime, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book.active
def cell(ref):
    c = sheet[ref]
    v = c.value
    if isinstance(v, datetime.datetime):
        v = v.isoformat(sep=' ', timespec='milliseconds')
    return {"type": c.data_type, "value": v, "date": c.is_date}
widths = {}
for letter, dim in sheet.column_dimensions.items():
    widths[letter] = dim.width
print(json.dumps({
    "header": [c.value for c in sheet[1]],
    "freeze": sheet.freeze_panes,
    "rows": sheet.max_row,
    "widths": widths,
    "cells": {ref: cell(ref) for ref in sys.argv[2:]},
}))
)PY";

QJsonObject ReadBack(const QString& path, const QStringList& cells) {
    QProcess p;
    // Debian's Python: its openpyxl, whatever python3 the PATH finds first.
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral("-c"), QString::fromUtf8(kReader), path} + cells);
    if (!p.waitForFinished(120000)) return {};
    if (p.exitCode() != 0) qWarning() << p.readAllStandardError();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QString Letter(int index) {  // 0 -> "A"
    return QString(QChar(u'A' + index));
}

}  // namespace

class TestRecordsExport : public QObject {
    Q_OBJECT

  private slots:
    void xlsxKeepsEveryDigit_data();
    void xlsxKeepsEveryDigit();
    void xlsxUnwritablePath();
    void backupWhileAnotherWrites();
    void backupRefusals();
    void writeAddressRowFoundUnderEitherNumber();
    void olderFileGainsTheIndexes();
    void commandLine();
    void commandLinePostgres();
};

void TestRecordsExport::xlsxKeepsEveryDigit_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("meterHeader");
    QTest::newRow("zh") << int(Language::Chinese) << QStringLiteral("表号");
    QTest::newRow("en") << int(Language::English) << QStringLiteral("Meter");
}

void TestRecordsExport::xlsxKeepsEveryDigit() {
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        QSKIP("no /usr/bin/python3 (python3-openpyxl)");
    QFETCH(int, language);
    QFETCH(QString, meterHeader);
    QTemporaryDir dir;
    QList<ExchangeRecord> rows;
    for (int i = 0; i < 10000; ++i) {
        ExchangeRecord r = FullRecord(1714528800123 + qint64(i) * 1000);
        r.meter = QStringLiteral("%1").arg(4567 + i, 8, 10, QLatin1Char('0'));
        r.factory = QStringLiteral("001200");
        rows << r;
    }
    rows[0].timeLocal = QStringLiteral("2024-05-01T10:00:00.123+08:00");
    rows[1].timeLocal = QStringLiteral("2024-05-01T10:00:01+08:00");  // written without ms
    const QString path = dir.filePath(QStringLiteral("records.xlsx"));
    QCOMPARE(WriteXlsx(path, rows, Language(language)), QString());

    const QStringList keys = ExportKeys();
    const auto at = [&](const char* key, int row) {
        return Letter(int(keys.indexOf(QLatin1String(key)))) + QString::number(row);
    };
    const QStringList cells{at("meter", 2),     at("factory", 2),         at("base_reading", 2),
                            at("sent_hex", 2),  at("time_local", 2),      at("time_utc", 2),
                            at("meter", 10001), at("purchase_amount", 2), at("time_local", 3)};
    const QJsonObject book = ReadBack(path, cells);
    QVERIFY2(!book.isEmpty(), "openpyxl could not read the workbook");
    QCOMPARE(book["rows"].toInt(), 10001);
    QCOMPARE(book["freeze"].toString(), QStringLiteral("A2"));
    const QJsonArray header = book["header"].toArray();
    QCOMPARE(header.size(), keys.size());
    QCOMPARE(header[keys.indexOf(QStringLiteral("meter"))].toString(), meterHeader);
    QCOMPARE(header.toVariantList(), QVariant(ExportHeaders(Language(language))).toList());

    const QJsonObject c = book["cells"].toObject();
    const auto text = [&](const QString& ref, const QString& expected) {
        const QJsonObject cell = c[ref].toObject();
        QCOMPARE(cell["type"].toString(), QStringLiteral("s"));
        QCOMPARE(cell["value"].toString(), expected);
    };
    text(cells[0], QStringLiteral("00004567"));
    text(cells[1], QStringLiteral("001200"));
    text(cells[2], QStringLiteral("000012345"));
    text(cells[3], rows[0].sentHex);
    text(cells[6], QStringLiteral("00014566"));
    // Times are dates: the station's wall clock, and UTC.
    QVERIFY(c[cells[4]].toObject()["date"].toBool());
    QCOMPARE(c[cells[4]].toObject()["value"].toString(), QStringLiteral("2024-05-01 10:00:00.123"));
    QVERIFY(c[cells[5]].toObject()["date"].toBool());
    QCOMPARE(c[cells[5]].toObject()["value"].toString(), QStringLiteral("2024-05-01 02:00:00.123"));
    QVERIFY(c[cells[8]].toObject()["date"].toBool());
    QCOMPARE(c[cells[8]].toObject()["value"].toString(), QStringLiteral("2024-05-01 10:00:01.000"));
    QCOMPARE(c[cells[7]].toObject()["type"].toString(), QStringLiteral("n"));
    QCOMPARE(c[cells[7]].toObject()["value"].toDouble(), 1000.0);

    // Wide enough: a column is at least as wide as its longest text.
    const QJsonObject widths = book["widths"].toObject();
    for (const char* key : {"meter", "sent_hex", "time_local", "station"}) {
        const QString letter = Letter(int(keys.indexOf(QLatin1String(key))));
        const int longest =
            key == QByteArray("time_local")
                ? 23
                : DisplayWidth(ExportFields(rows[0])[keys.indexOf(QLatin1String(key))]);
        QVERIFY2(widths[letter].toDouble() >= longest, key);
    }
}

void TestRecordsExport::xlsxUnwritablePath() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/folder/r.xlsx"));
    const QString error = WriteXlsx(path, {FullRecord()}, Language::English);
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY(!QFile::exists(path));
    // A cell longer than a spreadsheet takes, among many rows: the export stops with an
    // error and leaves no file.
    QList<ExchangeRecord> rows(5000, FullRecord());
    rows[2500].replyHex = QString(40000, QLatin1Char('F'));
    const QString tooLong = dir.filePath(QStringLiteral("long.xlsx"));
    QVERIFY(!WriteXlsx(tooLong, rows, Language::English).isEmpty());
    QVERIFY(!QFile::exists(tooLong));
}

// A second program commits rows as fast as it can while the backup runs: the copy is whole
// and holds every row committed before the backup began.
void TestRecordsExport::backupWhileAnotherWrites() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite3"));
    QVERIFY(OpenFile(path));
    QProcess writer;
    writer.start(QStringLiteral(QM_HELPER_PATH),
                 {QStringLiteral("write"), path, QStringLiteral("1000000"), QStringLiteral("w")});
    QVERIFY(writer.waitForStarted());
    auto stop = qScopeGuard([&] {
        writer.kill();
        writer.waitForFinished();
    });
    RawSqlite raw(path);
    QTRY_VERIFY_WITH_TIMEOUT(raw.value("SELECT COUNT(*) FROM exchanges").toInt() >= 200, 60000);

    for (int round = 0; round < 3; ++round) {
        const qint64 before = raw.value("SELECT MAX(id) FROM exchanges").toLongLong();
        const QString copy = dir.filePath(QStringLiteral("copy%1.sqlite3").arg(round));
        const BackupResult result = BackupRecords(LocationFromText(path), copy);
        QCOMPARE(result.error, QString());
        QVERIFY2(result.exchanges >= before, qPrintable(QString::number(result.exchanges)));
        QCOMPARE(QFile(copy).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
        RawSqlite check(copy, QStringLiteral("check"));
        QCOMPARE(check.value("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
        QCOMPARE(
            check.value(QStringLiteral("SELECT COUNT(*) FROM exchanges WHERE id <= %1").arg(before))
                .toLongLong(),
            before);
        QCOMPARE(check.value("SELECT COUNT(*) FROM exchanges").toLongLong(), result.exchanges);
    }
    QCOMPARE(writer.state(), QProcess::Running);  // the writer was never held up for good
}

void TestRecordsExport::backupRefusals() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite3"));
    {
        const auto store = OpenFile(path);
        QVERIFY(store);
        QCOMPARE(store->write(FullRecord()), QString());
    }
    // An existing file is never overwritten, the source least of all.
    const QString taken = dir.filePath(QStringLiteral("taken"));
    QFile f(taken);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep");
    f.close();
    for (const QString& target : {taken, path}) {
        const BackupResult r = BackupRecords(LocationFromText(path), target);
        QVERIFY2(r.error.contains(QStringLiteral("exists")), qPrintable(r.error));
    }
    QCOMPARE(QFile(taken).size(), 4);
    // A missing source makes no new file on either side.
    const QString missing = dir.filePath(QStringLiteral("missing.sqlite3"));
    const QString copy = dir.filePath(QStringLiteral("copy.sqlite3"));
    QVERIFY(!BackupRecords(LocationFromText(missing), copy).error.isEmpty());
    QVERIFY(!QFile::exists(missing));
    QVERIFY(!QFile::exists(copy));
    // A folder that cannot take the copy.
    const BackupResult r =
        BackupRecords(LocationFromText(path), dir.filePath(QStringLiteral("no/such/copy")));
    QVERIFY(!r.error.isEmpty());
    // PostgreSQL: pg_dump, and no password in the advice.
    const BackupResult pg = BackupRecords(
        LocationFromText(QStringLiteral("postgresql://qm:Se-cret@db.example/quillmere")), copy);
    QVERIFY2(pg.error.contains(QStringLiteral("pg_dump")), qPrintable(pg.error));
    QVERIFY(!pg.error.contains(QStringLiteral("Se-cret")));
    QVERIFY(!QFile::exists(copy));
}

// A write-address row is found under the address it was sent to and under the number it
// wrote; with both parts given, the pair must match on one side.
void TestRecordsExport::writeAddressRowFoundUnderEitherNumber() {
    QTemporaryDir dir;
    const auto store = OpenFile(dir.filePath(QStringLiteral("r.sqlite3")));
    QVERIFY(store);
    ExchangeRecord write = FullRecord(1714528800000);
    write.command = QStringLiteral("write-address");
    write.factory = QStringLiteral("111111");
    write.meter = QStringLiteral("00000001");
    write.newFactory = QStringLiteral("786710");
    write.newMeter = QStringLiteral("00004567");
    ExchangeRecord later = FullRecord(1714528801000);
    later.command = QStringLiteral("read-data");
    later.factory = QStringLiteral("786710");
    later.meter = QStringLiteral("00004567");
    later.newFactory.clear();
    later.newMeter.clear();
    ExchangeRecord other = later;
    other.meter = QStringLiteral("00004568");
    other.timeUtc = other.timeUtc.addSecs(1);
    for (const ExchangeRecord& r : {write, later, other}) QCOMPARE(store->write(r), QString());

    const auto commands = [&](const QString& factory, const QString& meter) {
        RecordFilter f;
        f.factory = factory;
        f.meter = meter;
        QStringList found;
        for (const ExchangeRecord& r : store->query(f).rows) found << r.command + u' ' + r.meter;
        return found;
    };
    const QStringList both{QStringLiteral("read-data 00004567"),
                           QStringLiteral("write-address 00000001")};
    QCOMPARE(commands({}, QStringLiteral("00004567")), both);
    QCOMPARE(commands(QStringLiteral("786710"), QStringLiteral("00004567")), both);
    QCOMPARE(commands({}, QStringLiteral("00000001")), QStringList{both[1]});
    QCOMPARE(commands(QStringLiteral("111111"), QStringLiteral("00004567")), QStringList());
    QCOMPARE(commands(QStringLiteral("111111"), {}), QStringList{both[1]});
    QCOMPARE(commands(QStringLiteral("786710"), {}).size(), 3);
}

// A records file of the first version: opening it adds the indexes for the written numbers
// and keeps its rows.
void TestRecordsExport::olderFileGainsTheIndexes() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.sqlite3"));
    {
        RawSqlite raw(path);
        QSqlDatabase db = raw.db();
        QCOMPARE(Migrate(db, {Migrations().front()}), QString());
        QCOMPARE(SchemaVersion(db, nullptr), 1);
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO exchanges (time_ms, time_local, station, operator_name, port, line, "
            "command, factory, meter, new_factory, new_meter, base_reading, purchase_count, "
            "purchase_amount, valve, clock, outcome, reply, verified, sent_hex, reply_hex) "
            "VALUES (1714528800000, '2024-05-01T10:00:00.000+08:00', 's', 'o', 'p', 'l', "
            "'write-address', '', '', '786710', '00004567', '', '', '', '', '', 'ok', '{}', "
            "NULL, 'FE', '')")));
    }
    const auto store = OpenFile(path);
    QVERIFY(store);
    RecordFilter f;
    f.meter = QStringLiteral("00004567");
    QCOMPARE(store->query(f).rows.size(), 1);
    RawSqlite raw(path, QStringLiteral("after"));
    QCOMPARE(raw.value("SELECT version FROM schema_version").toInt(), kSchemaVersion);
    QCOMPARE(raw.value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                       "name = 'exchanges_new_meter_time'")
                 .toInt(),
             1);
}

// quillmere-cli records --backup and --xlsx.
void TestRecordsExport::commandLine() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite3"));
    {
        const auto store = OpenFile(path);
        QVERIFY(store);
        ExchangeRecord write = FullRecord(1714528800000);
        write.command = QStringLiteral("write-address");
        write.factory.clear();
        write.meter.clear();
        write.newMeter = QStringLiteral("00004567");
        QCOMPARE(store->write(write), QString());
        QCOMPARE(store->write(FullRecord(1714528801000)), QString());
    }
    const QString cli = QStringLiteral(QM_CLI_PATH);
    const QString copy = dir.filePath(QStringLiteral("copy.sqlite3"));
    auto r = qm::test::Run(cli, {"records", "--records", path, "--backup", copy});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains("2 exchanges") && r.out.contains("integrity check ok"), r.out);
    QCOMPARE(RawSqlite(copy).value("SELECT COUNT(*) FROM exchanges").toInt(), 2);
    // Not twice into one file, not with filters, not from PostgreSQL.
    r = qm::test::Run(cli, {"records", "--records", path, "--backup", copy});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("exists"), r.err);
    r = qm::test::Run(cli, {"records", "--records", path, "--backup", "x", "--meter", "1"});
    QCOMPARE(r.code, 2);
    r = qm::test::Run(cli,
                      {"records", "--records", "postgresql://qm:Se-cret@db/q", "--backup", "x"});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("pg_dump") && !r.err.contains("Se-cret"), r.err);

    // The write-address row is found under the number it wrote, and kept with its zeros.
    const QString xlsx = dir.filePath(QStringLiteral("meter.xlsx"));
    r = qm::test::Run(
        cli, {"records", "--records", path, "--meter", "4567", "--xlsx", xlsx, "--lang", "en"});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains("1 rows written"), r.out);
    if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) return;
    const QStringList keys = ExportKeys();
    const QString cell = Letter(int(keys.indexOf(QStringLiteral("new_meter")))) + u'2';
    const QJsonObject book = ReadBack(xlsx, {cell});
    QCOMPARE(book["rows"].toInt(), 2);
    QCOMPARE(book["header"].toArray()[0].toString(), QStringLiteral("Time"));
    QCOMPARE(book["cells"].toObject()[cell].toObject()["value"].toString(),
             QStringLiteral("00004567"));
    r = qm::test::Run(cli, {"records", "--records", path, "--csv", "--xlsx", xlsx});
    QCOMPARE(r.code, 2);
}

// quillmere-cli records --meter --xlsx on a PostgreSQL server of the test's own: the same
// workbook as from a file; --backup on a live server points to pg_dump.
void TestRecordsExport::commandLinePostgres() {
    if (const QString missing = qm::test::PgServer::missing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    qm::test::PgServer server;
    QCOMPARE(server.start(), QString());
    const QString url = server.url(QStringLiteral("qm"), QStringLiteral("postgres"));
    {
        QString error;
        const auto store = RecordStore::open(LocationFromText(url), &error);
        QVERIFY2(store, qPrintable(error));
        ExchangeRecord write = FullRecord(1714528800000);
        write.command = QStringLiteral("write-address");
        write.factory = QStringLiteral("999999");
        write.meter = QStringLiteral("99999999");
        write.newMeter = QStringLiteral("00004567");
        QCOMPARE(store->write(write), QString());
        ExchangeRecord read = FullRecord(1714528801000);
        read.meter = QStringLiteral("00004567");
        QCOMPARE(store->write(read), QString());
        ExchangeRecord other = FullRecord(1714528802000);
        other.meter = QStringLiteral("00004568");
        QCOMPARE(store->write(other), QString());
    }
    const QString cli = QStringLiteral(QM_CLI_PATH);
    QTemporaryDir dir;
    const QString xlsx = dir.filePath(QStringLiteral("meter.xlsx"));
    auto r = qm::test::Run(cli, {"records", "--records", url, "--meter", "4567", "--xlsx", xlsx});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains("2 rows written"), r.out);
    r = qm::test::Run(cli, {"records", "--records", url, "--backup", dir.filePath("copy")});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("pg_dump"), r.err);
    if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) return;
    const QStringList keys = ExportKeys();
    const auto at = [&](const char* key, int row) {
        return Letter(int(keys.indexOf(QLatin1String(key)))) + QString::number(row);
    };
    const QJsonObject book =
        ReadBack(xlsx, {at("meter", 2), at("new_meter", 3), at("time_utc", 2), at("reply", 2)});
    QCOMPARE(book["rows"].toInt(), 3);
    QCOMPARE(book["header"].toArray()[0].toString(), QStringLiteral("时间"));
    const QJsonObject cells = book["cells"].toObject();
    QCOMPARE(cells[at("meter", 2)].toObject()["value"].toString(), QStringLiteral("00004567"));
    QCOMPARE(cells[at("new_meter", 3)].toObject()["value"].toString(), QStringLiteral("00004567"));
    QCOMPARE(cells[at("time_utc", 2)].toObject()["value"].toString(),
             QStringLiteral("2024-05-01 02:00:01.000"));
    // The reply as the records keep it, the same text a CSV gives.
    QCOMPARE(cells[at("reply", 2)].toObject()["value"].toString(),
             ExportFields(FullRecord())[keys.indexOf(QStringLiteral("reply"))]);
}

QTEST_GUILESS_MAIN(TestRecordsExport)
#include "tst_records_export.moc"
