#pragma once
// A CUPS of the test's own: cupsd run from a temporary ServerRoot, listening only on a Unix
// socket in that folder, with cups-pdf queues added by the test; stopped when the object goes
// (also after a failed test). Programs reach it through CUPS_SERVER, which start() sets for
// this process and its children and the destructor restores.
#include <pwd.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "Programs.h"

namespace qm::test {

class CupsServer {
  public:
    CupsServer() = default;
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;
    ~CupsServer() {
        stop();
        if (hadServer_)
            qputenv("CUPS_SERVER", oldServer_);
        else
            qunsetenv("CUPS_SERVER");
    }

    // Why the server cannot run here, or "".
    static QString missing() {
        if (!QFileInfo::exists(QStringLiteral("/usr/sbin/cupsd")))
            return QStringLiteral("cupsd not installed (cups-daemon)");
        if (QStandardPaths::findExecutable(QStringLiteral("lpadmin")).isEmpty())
            return QStringLiteral("lpadmin not installed (cups-client)");
        if (!QFileInfo::exists(QStringLiteral("/usr/lib/cups/backend/cups-pdf")))
            return QStringLiteral("cups-pdf not installed (printer-driver-cups-pdf)");
        if (geteuid() != 0) return QStringLiteral("cupsd runs its filters as lp: needs root");
        return {};
    }

    // Writes the configuration, starts cupsd and waits until it answers. Returns an error
    // text or "".
    QString start() {
        if (!dir_.isValid()) return QStringLiteral("no temporary folder");
        const QString d = dir_.path();
        // cupsd reads its ServerRoot as root but works as lp in the folders below it.
        QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                     QFile::ExeOther);
        for (const char* sub : {"spool", "cache", "state", "tmp", "log"}) {
            QDir(d).mkpath(QLatin1String(sub));
            if (Tool(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("lp:lp"),
                                               d + u'/' + QLatin1String(sub)}) != 0)
                return QStringLiteral("cannot give the folders to lp");
        }
        if (!Write(QStringLiteral("cupsd.conf"),
                   QStringLiteral("Listen %1\nLogLevel warn\nWebInterface No\n"
                                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n")
                       .arg(socket())) ||
            !Write(QStringLiteral("cups-files.conf"),
                   QStringLiteral("ServerRoot %1\nRequestRoot %1/spool\nCacheDir %1/cache\n"
                                  "StateDir %1/state\nTempDir %1/tmp\n"
                                  "AccessLog %1/log/access_log\nErrorLog %1/log/error_log\n"
                                  "PageLog %1/log/page_log\nServerBin /usr/lib/cups\n"
                                  "DataDir /usr/share/cups\nUser lp\nGroup lp\n")
                       .arg(d)))
            return QStringLiteral("cannot write the configuration");
        hadServer_ = qEnvironmentVariableIsSet("CUPS_SERVER");
        oldServer_ = qgetenv("CUPS_SERVER");
        qputenv("CUPS_SERVER", socket().toLocal8Bit());
        cupsd_.setProcessChannelMode(QProcess::MergedChannels);
        cupsd_.start(QStringLiteral("/usr/sbin/cupsd"),
                     {QStringLiteral("-f"), QStringLiteral("-c"), d + QStringLiteral("/cupsd.conf"),
                      QStringLiteral("-s"), d + QStringLiteral("/cups-files.conf")});
        if (!cupsd_.waitForStarted(10000)) return QStringLiteral("cupsd did not start");
        QElapsedTimer t;
        t.start();
        while (Tool(QStringLiteral("lpstat"), {QStringLiteral("-r")}) != 0) {
            if (cupsd_.state() == QProcess::NotRunning || t.elapsed() > 30000)
                return QStringLiteral("cupsd does not answer: ") + cupsd_.readAll() + Log();
            QThread::msleep(50);
        }
        return {};
    }

    void stop() {
        if (cupsd_.state() == QProcess::NotRunning) return;
        cupsd_.terminate();
        if (!cupsd_.waitForFinished(10000)) {
            cupsd_.kill();
            cupsd_.waitForFinished();
        }
    }

    // A queue that writes what it is sent as a PDF (cups-pdf), accepting and enabled.
    QString addPdfQueue(const QString& name) {
        if (Admin(QStringLiteral("lpadmin"),
                  {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                   QStringLiteral("cups-pdf:/"), QStringLiteral("-m"),
                   QStringLiteral("lsb/usr/cups-pdf/CUPS-PDF_opt.ppd")}) != 0)
            return QStringLiteral("lpadmin failed: ") + output_ + Log();
        return {};
    }

    // Stops a queue: it keeps taking jobs but prints none (cupsdisable), for `reason` if given.
    bool disable(const QString& name, const QString& reason = {}) {
        return Admin(QStringLiteral("cupsdisable"), Reason(reason) + QStringList{name}) == 0;
    }
    // Makes a queue refuse new jobs (cupsreject), for `reason` if given.
    bool reject(const QString& name, const QString& reason = {}) {
        return Admin(QStringLiteral("cupsreject"), Reason(reason) + QStringList{name}) == 0;
    }

    // True once no job of the queue is waiting or printing.
    bool idle(const QString& name) {
        return Tool(QStringLiteral("lpstat"),
                    {QStringLiteral("-W"), QStringLiteral("not-completed"), QStringLiteral("-o"),
                     name}) == 0 &&
               output_.trimmed().isEmpty();
    }

    // Where cups-pdf puts the files of jobs printed by this user: ~/PDF of the user's
    // entry in the password database.
    static QString pdfFolder() {
        const passwd* pw = getpwuid(geteuid());
        return QString::fromLocal8Bit(pw ? pw->pw_dir : "/root") + QStringLiteral("/PDF");
    }
    static QSet<QString> pdfFiles() {
        const QStringList names =
            QDir(pdfFolder()).entryList({QStringLiteral("*.pdf")}, QDir::Files);
        return QSet<QString>(names.begin(), names.end());
    }

    QString socket() const { return dir_.filePath(QStringLiteral("cups.sock")); }
    QString Log() const {
        QFile f(dir_.filePath(QStringLiteral("log/error_log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

  private:
    static QStringList Reason(const QString& reason) {
        return reason.isEmpty() ? QStringList{} : QStringList{QStringLiteral("-r"), reason};
    }
    bool Write(const QString& name, const QString& text) {
        QFile f(dir_.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
    }
    // An administration command, tried again while it cannot reach the server: cupsd may
    // drop a connection while it is busy with an earlier change (seen once as "Unable to
    // connect to server: Bad file descriptor" right after it answered). Each command sets a
    // state, so running it twice does no harm.
    int Admin(const QString& program, const QStringList& args) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const int code = Tool(program, args);
            if (code == 0 || !output_.contains(QStringLiteral("Unable to connect")) ||
                cupsd_.state() == QProcess::NotRunning || t.elapsed() > 15000)
                return code;
            QThread::msleep(100);
        }
    }
    // A tool's exit code; what it printed is kept in output_.
    int Tool(const QString& program, const QStringList& args) {
        const Result r = Run(program, args, {}, QProcessEnvironment::systemEnvironment(), 30000);
        output_ = r.code == -1 && r.out.isEmpty() && r.err.isEmpty()
                      ? QStringLiteral("did not start or timed out")
                      : QString::fromLocal8Bit(r.out + r.err);
        return r.code;
    }

    QTemporaryDir dir_{QStringLiteral("/tmp/qm-cups-XXXXXX")};
    QProcess cupsd_;
    QString output_;
    bool hadServer_ = false;
    QByteArray oldServer_;
};

}  // namespace qm::test
