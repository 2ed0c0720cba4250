/*
 * Shared tools for the records tests: building a record with every field set, storing many records
 * inside one database transaction, running another program and collecting its outcome, and opening
 * a second SQLite connection beside the store. Run starts the program, closes its input and hands
 * it to Wait, which gives back a Finished whose code is -1 for every run that failed to start,
 * crashed or ran past its time limit. RawSqlite registers its connection under a name in its
 * constructor and removes it in its destructor, so two live objects need different names.
 */
#pragma once
// Records for the tests, and running a second program.
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include "records/ExchangeRecord.h"
#include "records/store/RecordStore.h"

namespace qm::test {

// Every field filled, with texts a CSV or a table must take care of.
inline records::ExchangeRecord FullRecord(qint64 utcMs = 1714528800123) {
    // utcMs is read as UTC, so the record's time does not depend on the zone of the machine
    // running the test.
    records::ExchangeRecord r = records::NewRecord(QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC));
    r.station = QStringLiteral("工位-3");
    r.operatorName = QStringLiteral("li.wei");
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.line = QStringLiteral("2400 8N1");
    r.command = QStringLiteral("recharge");
    r.factory = QStringLiteral("786710");
    r.meter = QStringLiteral("45342312");
    r.newFactory = QStringLiteral("786711");
    r.newMeter = QStringLiteral("45342313");
    r.baseReading = QStringLiteral("000012345");
    r.purchaseCount = QStringLiteral("2");
    r.purchaseAmount = QStringLiteral("1000");
    r.valve = QStringLiteral("close");
    r.clock = QStringLiteral("2024-05-01 10:00:00");
    r.outcome = records::Outcome::Ok;
    // The keys are given as count, amount, verified; the CSV test expects them printed as amount,
    // count, verified.
    r.reply = QJsonObject{{"count", 2}, {"amount", 1000}, {"verified", true}};
    r.verified = true;
    r.sentHex = QStringLiteral("FE FE FE 68 10 12 23 34 45 67 89 00 04 05 A0 13 00 02 E8 03 AB 16");
    r.replyHex = QStringLiteral("FE FE FE 68 10 12 23 34 45 67 89 00 84 03 A0 13 00 CD 16");
    return r;
}

// Writes `rows` in one transaction (many rows in one sync); an error text or "".
inline QString WriteAll(records::RecordStore& store, const QList<records::ExchangeRecord>& rows) {
    // The transaction is begun on the connection the store hands out.
    QSqlDatabase db = store.database();
    if (!db.transaction()) return QStringLiteral("cannot begin");
    for (const records::ExchangeRecord& row : rows) {
        // On the first failed write the transaction is rolled back and that write's error is
        // returned; later rows are not tried.
        if (QString error = store.write(row); !error.isEmpty()) {
            db.rollback();
            return error;
        }
    }
    return db.commit() ? QString() : QStringLiteral("cannot commit");
}

struct Finished {
    int code = -1;  // -1: did not start, crashed or hung
    QByteArray out;
    QByteArray err;
};

inline Finished Wait(QProcess& p, int ms = 60000) {
    Finished f;
    // On timeout the child is killed and waited for once more, so the QProcess is not destroyed
    // while it still runs; the result keeps code -1 and empty output.
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        return f;
    }
    // A crash counts as -1 whatever exitCode holds, so callers can tell a real exit code from a
    // crash.
    f.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    f.out = p.readAllStandardOutput();
    f.err = p.readAllStandardError();
    return f;
}

inline Finished Run(const QString& program, const QStringList& args,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(30000)) return {};
    // A child that reads its standard input sees end of file at once instead of waiting.
    p.closeWriteChannel();
    return Wait(p);
}

// A plain connection of the test's own to an SQLite file, beside the store's.
class RawSqlite {
  public:
    explicit RawSqlite(const QString& path, const QString& name = QStringLiteral("raw"))
        : name_(name) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        db.open();
    }
    ~RawSqlite() {
        { QSqlDatabase::database(name_, false).close(); }
        QSqlDatabase::removeDatabase(name_);
    }
    // Passing false keeps a closed connection closed instead of reopening it.
    QSqlDatabase db() const { return QSqlDatabase::database(name_, false); }
    bool exec(const QString& sql) {
        QSqlQuery q(db());
        return q.exec(sql);
    }
    QVariant value(const QString& sql) {
        QSqlQuery q(db());
        // A failing query or one without rows gives an invalid QVariant.
        if (!q.exec(sql) || !q.next()) return {};
        return q.value(0);
    }

  private:
    QString name_;
};

}  // namespace qm::test
