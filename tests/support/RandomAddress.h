#pragma once
// Meter addresses drawn at random per run, so that no address can hide a fault by being the
// one every run uses. The seed is printed when a test fails; QM_TEST_SEED repeats a run.
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTest>

namespace qm::test {

inline quint32 TestSeed() {
    static const quint32 seed = qEnvironmentVariableIsSet("QM_TEST_SEED")
                                    ? qEnvironmentVariable("QM_TEST_SEED").toUInt()
                                    : QRandomGenerator::system()->generate();
    return seed;
}

// For a test's cleanup(): a test that failed names the seed, so that its run can be repeated.
inline void ReportSeedOnFailure() {
    if (QTest::currentTestFailed())
        qWarning("meter addresses drawn with seed %u (QM_TEST_SEED=%u repeats the run)", TestSeed(),
                 TestSeed());
}

struct MeterAddressText {
    QString factory;  // 6 digits
    QString meter;    // 8 digits
    // The options of quillmere-meter and of quillmere-cli's commands for this address.
    QStringList args() const { return {"--factory", factory, "--meter", meter}; }
};

inline MeterAddressText DrawAddress(QRandomGenerator& random) {
    return {QStringLiteral("%1").arg(random.bounded(1000000), 6, 10, QLatin1Char('0')),
            QStringLiteral("%1").arg(random.bounded(100000000), 8, 10, QLatin1Char('0'))};
}

}  // namespace qm::test
