// The window ended by a signal closes its records in order: afterwards the database file
// alone, copied without its -wal file, holds every row.
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "records/store/RecordStore.h"

using namespace qm::records;

namespace {

// Rows in a copy of the database file alone; -1 when the copy has no exchanges table.
qint64 RowsInFileAlone(const QString& path, const QString& copy) {
    QFile::remove(copy);
    if (!QFile::copy(path, copy)) return -2;
    qint64 rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("c"));
        db.setDatabaseName(copy);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM exchanges")) && q.next())
                rows = q.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("c"));
    return rows;
}

}  // namespace

class TestRecordsSignals : public QObject {
    Q_OBJECT

  private slots:
    void signalCheckpoints_data();
    void signalCheckpoints();
};

void TestRecordsSignals::signalCheckpoints_data() {
    QTest::addColumn<bool>("view");
    QTest::addColumn<int>("signal");
    QTest::newRow("operator's window, SIGTERM") << false << SIGTERM;
    QTest::newRow("operator's window, SIGHUP") << false << SIGHUP;
    QTest::newRow("records window, SIGTERM") << true << SIGTERM;
    QTest::newRow("records window, SIGINT") << true << SIGINT;
}

void TestRecordsSignals::signalCheckpoints() {
    QFETCH(bool, view);
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite3"));
    QString error;
    QVERIFY2(RecordStore::open(LocationFromText(path), &error), qPrintable(error));
    const QString shm = path + QStringLiteral("-shm");
    QVERIFY(!QFile::exists(shm));  // closed in order: nothing left beside the file

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("QUILLMERE_RECORDS"), path);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(
        QStringLiteral(QM_APP_PROGRAM),
        view ? QStringList{QStringLiteral("--records-view"), QStringLiteral("--records"), path}
             : QStringList{});
    QVERIFY(program.waitForStarted());
    auto killer = qScopeGuard([&] {
        program.kill();
        program.waitForFinished();
    });
    // The program has the records open once their shared-memory file is back.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shm), 60000);

    // Rows committed by another program while the window has the file open stay in the
    // write-ahead log: that program is not the last to close.
    constexpr int kRows = 40;
    {
        const auto store = RecordStore::open(LocationFromText(path), &error);
        QVERIFY2(store, qPrintable(error));
        for (int i = 0; i < kRows; ++i) {
            ExchangeRecord r = NewRecord();
            r.command = QStringLiteral("read-data");
            r.meter = QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'));
            QCOMPARE(store->write(r), QString());
        }
    }
    const QString copy = dir.filePath(QStringLiteral("copy.sqlite3"));
    QVERIFY(RowsInFileAlone(path, copy) < kRows);  // so far the file alone misses them

    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(60000));
    killer.dismiss();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(RowsInFileAlone(path, copy), qint64(kRows));
}

QTEST_GUILESS_MAIN(TestRecordsSignals)
#include "tst_records_signals.moc"
