// quillmere-cli label from the outside: labels saved as PNG and PDF and printed through a
// cupsd of the test's own, each read back by zbarimg (and pdftotext for the text line).
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "CliRun.h"
#include "CupsServer.h"
#include "LabelReader.h"

namespace {

using namespace qm::test;

Result Label(const QStringList& args) {
    return Run(QStringLiteral(QM_CLI_PATH), QStringList{QStringLiteral("label")} + args);
}

}  // namespace

class TestCliLabel : public QObject {
    Q_OBJECT

  private slots:
    void readBack_data();
    void readBack();
    void refused_data();
    void refused();
    void unwritableFile();
    void printer();
    void signalWhileStarting_data();
    void signalWhileStarting();

  private:
    QTemporaryDir dir_;
};

void TestCliLabel::readBack_data() {
    QTest::addColumn<QStringList>("number");  // FACTORY METER as typed
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("digits");

    const QStringList zeros{"1", "7"};
    const QStringList full{"786710", "12345678"};
    QTest::newRow("png 300 dpi, leading zeros")
        << zeros << "a.png" << QStringList{"--dpi", "300"} << "00000100000007";
    QTest::newRow("png 300 dpi, no zeros")
        << full << "b.png" << QStringList{"--dpi", "300"} << "78671012345678";
    QTest::newRow("png, zeros typed")
        << QStringList{"000001", "00000007"} << "c.png" << QStringList{} << "00000100000007";
    QTest::newRow("png 203 dpi") << QStringList{"786710", "4567"} << "d.png"
                                 << QStringList{"--dpi", "203"} << "78671000004567";
    QTest::newRow("pdf, leading zeros") << zeros << "e.pdf" << QStringList{} << "00000100000007";
    QTest::newRow("pdf, no zeros") << full << "f.pdf" << QStringList{} << "78671012345678";
    QTest::newRow("pdf, second line and size")
        << QStringList{"0", "0"} << "g.pdf"
        << QStringList{"--text", "2026-12-14 一号线", "--size", "60x30", "--margin", "3"}
        << "00000000000000";
    QTest::newRow("png 600 dpi, 50x20")
        << QStringList{"999999", "99999999"} << "h.png"
        << QStringList{"--dpi", "600", "--size", "50x20"} << "99999999999999";
}

// Both symbols give exactly the 14 digits; a PDF's text line shows the same number.
void TestCliLabel::readBack() {
    QFETCH(QStringList, number);
    QFETCH(QString, file);
    QFETCH(QStringList, options);
    QFETCH(QString, digits);
    const QString path = dir_.filePath(file);
    const bool pdf = file.endsWith(QLatin1String(".pdf"));
    const Result r = Label(number + QStringList{pdf ? "--pdf" : "--png", path} + options);
    QVERIFY2(r.code == 0, r.err.constData());
    const QString text = digits.left(6) + u' ' + digits.mid(6);
    QCOMPARE(QString::fromUtf8(r.out), text + QStringLiteral(" label: ") + path + u'\n');
    QCOMPARE(Symbols(path), LabelSymbols(digits));
    if (!pdf) return;
    const QString words = PdfText(path);
    QVERIFY2(words.contains(text), qPrintable(words));
    const qsizetype at = options.indexOf(QStringLiteral("--text"));
    if (at >= 0) QVERIFY2(words.contains(options[at + 1]), qPrintable(words));
}

void TestCliLabel::refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QString f = dir_.filePath(QStringLiteral("refused.png"));
    QTest::newRow("no destination") << QStringList{"1", "2"} << "one of --printer, --pdf or --png";
    QTest::newRow("two destinations")
        << QStringList{"1", "2", "--png", f, "--pdf", f} << "one of --printer, --pdf or --png";
    QTest::newRow("no meter") << QStringList{"1", "--png", f} << "FACTORY and METER";
    QTest::newRow("factory too long")
        << QStringList{"1234567", "2", "--png", f} << "'1234567' '2' is not a factory code";
    QTest::newRow("meter not digits")
        << QStringList{"1", "12a", "--png", f} << "is not a factory code";
    QTest::newRow("dpi for a pdf")
        << QStringList{"1", "2", "--pdf", f, "--dpi", "300"} << "--dpi: only for --png";
    QTest::newRow("dpi too low") << QStringList{"1", "2", "--png", f, "--dpi", "10"}
                                 << "--dpi: '10' is out of range";
    QTest::newRow("size") << QStringList{"1", "2", "--png", f, "--size", "40"} << "--size: '40'";
    QTest::newRow("size too small")
        << QStringList{"1", "2", "--png", f, "--size", "5x5"} << "--size: '5x5'";
    QTest::newRow("margin fills the label")
        << QStringList{"1", "2", "--png", f, "--size", "20x20", "--margin", "10"}
        << "--margin: '10'";
    QTest::newRow("margin not a number")
        << QStringList{"1", "2", "--png", f, "--margin", "nan"} << "--margin: 'nan'";
}

// A bad command line: exit 2, a message naming what is wrong, no file.
void TestCliLabel::refused() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Result r = Label(args);
    QCOMPARE(r.code, 2);
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    QVERIFY(r.out.isEmpty());
    QVERIFY(!QFileInfo::exists(dir_.filePath(QStringLiteral("refused.png"))));
}

// A file that cannot be written: exit 1 naming it; a label that does not fit: exit 1.
void TestCliLabel::unwritableFile() {
    const QString missing = dir_.filePath(QStringLiteral("no-such-folder/x.pdf"));
    Result r = Label({"1", "2", "--pdf", missing});
    QCOMPARE(r.code, 1);
    QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral("cannot write ") + missing),
             r.err.constData());

    const QString small = dir_.filePath(QStringLiteral("small.png"));
    r = Label({"1", "2", "--png", small, "--dpi", "72", "--size", "10x10"});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("do not fit on 10x10 mm at 72 dpi"), r.err.constData());
    QVERIFY(!QFileInfo::exists(small));
}

// A real CUPS: one label through a cups-pdf queue, read back from the PDF the queue wrote; a
// printer that does not exist, a stopped queue and one that refuses jobs each give exit 1
// naming the printer and the administrator's reason, and no job.
void TestCliLabel::printer() {
    if (const QString why = CupsServer::missing(); !why.isEmpty()) QSKIP(qPrintable(why));
    CupsServer cups;
    if (const QString e = cups.start(); !e.isEmpty()) QFAIL(qPrintable(e));
    QCOMPARE(cups.addPdfQueue(QStringLiteral("qm-label")), QString());
    QCOMPARE(cups.addPdfQueue(QStringLiteral("qm-stopped")), QString());
    QVERIFY(cups.disable(QStringLiteral("qm-stopped"), QStringLiteral("paper jam")));
    QCOMPARE(cups.addPdfQueue(QStringLiteral("qm-rejecting")), QString());
    QVERIFY(cups.reject(QStringLiteral("qm-rejecting"), QStringLiteral("out of labels")));
    // Outside a session (no runtime folder): nothing but the program's own lines on stderr.
    qunsetenv("XDG_RUNTIME_DIR");

    Result r = Label({"1", "7", "--printer", "qm-missing"});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("no printer named 'qm-missing'"), r.err.constData());
    r = Label({"1", "7", "--printer", "qm-stopped"});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("printer 'qm-stopped' is stopped: paper jam"), r.err.constData());
    r = Label({"1", "7", "--printer", "qm-rejecting"});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("printer 'qm-rejecting' does not accept jobs: out of labels"),
             r.err.constData());
    QVERIFY2(cups.idle(QStringLiteral("qm-stopped")), "a job waits on the stopped queue");

    const QSet<QString> before = CupsServer::pdfFiles();
    r = Label({"000001", "00000007", "--printer", "qm-label", "--text", "line 3"});
    QVERIFY2(r.code == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray("000001 00000007 label: printer 'qm-label'\n"));
    QCOMPARE(r.err, QByteArray());

    // The job completes and cups-pdf has written its file.
    QSet<QString> added;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 90000) {
        added = CupsServer::pdfFiles() - before;
        if (!added.isEmpty() && cups.idle(QStringLiteral("qm-label"))) break;
        QTest::qWait(100);
    }
    QVERIFY2(added.size() == 1, qPrintable(cups.Log()));
    const QString printed = CupsServer::pdfFolder() + u'/' + *added.begin();
    const QSet<QString> symbols = Symbols(printed);
    QFile::remove(printed);
    QCOMPARE(symbols, LabelSymbols(QStringLiteral("00000100000007")));
}

void TestCliLabel::signalWhileStarting_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("quillmere-cli") << QStringLiteral(QM_CLI_PATH);
    // What quillmere-cli runs in its place for label, with the signals blocked meanwhile.
    QTest::newRow("quillmere-cli-labels") << QStringLiteral(QM_CLI_PATH "-labels");
}

// A SIGINT that came while the signals were blocked (as quillmere-cli blocks them while it
// hands label and produce over) ends the program with 130 as soon as it starts, nothing saved.
void TestCliLabel::signalWhileStarting() {
    QFETCH(QString, program);
    const QString file =
        dir_.filePath(QStringLiteral("never-%1.png").arg(QLatin1String(QTest::currentDataTag())));
    QProcess cli;
    cli.setChildProcessModifier([] {
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGINT);
        ::sigprocmask(SIG_BLOCK, &mask, nullptr);
        ::raise(SIGINT);  // pending, and kept across exec
    });
    cli.start(program, {QStringLiteral("label"), QStringLiteral("786710"), QStringLiteral("42"),
                        QStringLiteral("--png"), file});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 130);
    QVERIFY(!QFileInfo::exists(file));
}

QTEST_GUILESS_MAIN(TestCliLabel)
#include "tst_cli_label.moc"
