/*
 * Runs a program to its end under a time limit: Run starts it and feeds its standard input, then
 * Wait collects the exit code and both outputs.
 */
#include "Programs.h"

namespace qm::test {

Result Wait(QProcess& process, int ms) {
    Result r;
    if (!process.waitForFinished(ms)) {
        // Killed and reaped; the default Result (code -1, no output) is returned.
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

Result Run(const QString& program, const QStringList& args, const QByteArray& input,
           const QProcessEnvironment& env, int ms) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted(30000)) return {};
    process.write(input);
    process.closeWriteChannel();
    return Wait(process, ms);
}

}  // namespace qm::test
