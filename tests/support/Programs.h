#pragma once
// Running a program to its end: the one way the tests run quillmere-cli, the servers' tools
// (initdb, pg_ctl, lpadmin …) and the independent readers (zbarimg, pdftoppm …).
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qm::test {

struct Result {
    int code = -1;  // -1: did not start, crashed or hung
    QByteArray out;
    QByteArray err;
};

// Waits for a started program to end, `ms` at most; one that hangs is killed (code -1).
Result Wait(QProcess& process, int ms = 60000);

// Runs the program to its end with `input` on its standard input.
Result Run(const QString& program, const QStringList& args, const QByteArray& input = {},
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
           int ms = 60000);

}  // namespace qm::test
