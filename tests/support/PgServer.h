#pragma once
// A PostgreSQL server of the test's own: a cluster made by initdb in a temporary folder, run
// as the `postgres` user with its Unix socket in that folder and no TCP port, and stopped
// when the object goes (also after a failed test).
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QUrl>

#include "Programs.h"

namespace qm::test {

class PgServer {
  public:
    PgServer() = default;
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;
    ~PgServer() { stop(); }

    // Why the server cannot run on this machine (its programs are missing), or "".
    static QString missing() {
        if (bin().isEmpty()) return QStringLiteral("PostgreSQL server programs not installed");
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            return QStringLiteral("Qt's QPSQL driver (libqt6sql6-psql) not installed");
        if (Tool(QStringLiteral("id"), {QStringLiteral("postgres")}) != 0)
            return QStringLiteral("no postgres user");
        return {};
    }

    // Creates and starts the cluster; superuser `qm`, every local login trusted unless
    // pg_hba.conf is changed. Returns an error text or "".
    QString start() {
        if (!dir_.isValid()) return QStringLiteral("no temporary folder");
        if (Tool(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), dir_.path()}) != 0)
            return QStringLiteral("cannot give the folder to postgres");
        port_ = 20000 + int(QRandomGenerator::global()->bounded(30000));
        if (AsPostgres(QStringLiteral("initdb"),
                       {QStringLiteral("-D"), data(), QStringLiteral("-A"), QStringLiteral("trust"),
                        QStringLiteral("-U"), QStringLiteral("qm"), QStringLiteral("-E"),
                        QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                        QStringLiteral("--no-sync")}) != 0)
            return QStringLiteral("initdb failed: ") + output_;
        return restart();
    }

    // Starts the cluster again after stop(): same folder, socket and port. "" or why not.
    QString restart() {
        if (running_) return {};
        const QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c fsync=off")
                                    .arg(dir_.path())
                                    .arg(port_);
        if (AsPostgres(QStringLiteral("pg_ctl"),
                       {QStringLiteral("-D"), data(), QStringLiteral("-o"), options,
                        QStringLiteral("-l"), dir_.filePath(QStringLiteral("server.log")),
                        QStringLiteral("-w"), QStringLiteral("start")}) != 0)
            return QStringLiteral("pg_ctl start failed: ") + output_;
        running_ = true;
        return {};
    }

    void stop() {
        if (!running_) return;
        running_ = false;
        AsPostgres(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("fast"),
                    QStringLiteral("-w"), QStringLiteral("stop")});
    }

    // Makes the server read pg_hba.conf again.
    bool reload() {
        return AsPostgres(QStringLiteral("pg_ctl"),
                          {QStringLiteral("-D"), data(), QStringLiteral("reload")}) == 0;
    }

    QString socketDir() const { return dir_.path(); }
    int port() const { return port_; }
    QString hbaPath() const { return data() + QStringLiteral("/pg_hba.conf"); }
    QString url(const QString& userInfo, const QString& db) const {
        // Built by joining: the encoded folder holds "%2F", which arg() would take for a marker.
        return QStringLiteral("postgresql://") + userInfo + QLatin1Char('@') +
               QString::fromUtf8(QUrl::toPercentEncoding(dir_.path())) + QLatin1Char(':') +
               QString::number(port_) + QLatin1Char('/') + db;
    }

  private:
    static QString bin() {
        const QDir versions(QStringLiteral("/usr/lib/postgresql"));
        QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (auto it = found.crbegin(); it != found.crend(); ++it) {
            const QString dir = versions.filePath(*it + QStringLiteral("/bin"));
            if (QFileInfo(dir + QStringLiteral("/initdb")).isExecutable()) return dir;
        }
        return {};
    }
    // A tool's exit code, what it printed in `output`.
    static int Tool(const QString& program, const QStringList& args, QString* output = nullptr) {
        const Result r = Run(program, args, {}, QProcessEnvironment::systemEnvironment(), 120000);
        if (output) *output = QString::fromLocal8Bit(r.out + r.err);
        return r.code;
    }
    int AsPostgres(const QString& program, const QStringList& args) {
        QStringList all{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"),
                        bin() + QLatin1Char('/') + program};
        all << args;
        return Tool(QStringLiteral("runuser"), all, &output_);
    }
    QString data() const { return dir_.filePath(QStringLiteral("data")); }

    QTemporaryDir dir_;
    int port_ = 0;
    bool running_ = false;
    QString output_;
};

}  // namespace qm::test
