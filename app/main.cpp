// Quillmere: sets up and tests prepaid IC-card water meters over a serial line.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#include "app/Application.h"
#include "app/MainUnit.h"
#include "app/RecordsWindow.h"
#include "app/StationWindow.h"
#include "os/Interrupts.h"
#include "qm_version.h"
#include "records/Location.h"

int main(int argc, char* argv[]) {
    // SIGTERM, SIGINT and SIGHUP (a logout) are caught from the start; once the event loop
    // runs they end it, so that the windows close their records in order: SQLite then writes
    // its log back into the database file.
    qm::Interrupts::Install();
    QCoreApplication::setApplicationName(QStringLiteral("quillmere"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QM_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sets up and tests prepaid IC-card water meters over a serial line."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Qt's own options such as -platform or -reverse are single words, not letters to split.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption recordsView(
        QStringLiteral("records-view"),
        QStringLiteral("Shows the records window instead of the operator's window."));
    const QCommandLineOption records(
        QStringLiteral("records"),
        QStringLiteral("The records the records window shows: an SQLite file or a "
                       "postgresql:// URL (default: QUILLMERE_RECORDS, else the operator's "
                       "records file)."),
        QStringLiteral("PATH|URL"));
    parser.addOptions({recordsView, records});
    StationWindow::AddOptions(parser, false);

    // --help and --version answer before the window system is reached, so they work without
    // a display; everything else is checked once QApplication has taken its own options.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    parser.parse(arguments);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    if (parser.isSet(QStringLiteral("help"))) {
        const QCoreApplication named(argc, argv);  // names the program in the usage line
        parser.showHelp();
    }

    QApplication app(argc, argv);
    parser.process(app);
    // Message boxes carry the application title "警告" as their own caption; no display name
    // is set, since it would be appended to every window title.
    if (parser.isSet(records) && !parser.isSet(recordsView) &&
        !parser.isSet(QStringLiteral("station"))) {
        std::fprintf(stderr, "quillmere: --records goes with --records-view or --station\n");
        return 2;
    }
    qm::SetUpApplication();
    qm::Interrupts interrupts;
    QObject::connect(&interrupts, &qm::Interrupts::interrupted, &app,
                     [] { QCoreApplication::quit(); });

    if (parser.isSet(recordsView)) {
        const qm::records::Location location = qm::records::ResolveLocation(
            parser.value(records), false, qEnvironmentVariable(qm::records::kRecordsVariable));
        QString error;
        const auto view = qm::RecordsWindow::Open(location, &error);
        if (!view) {
            std::fprintf(stderr, "quillmere: %s\n", qPrintable(error));
            return 1;
        }
        view->show();
        return app.exec();
    }
    if (parser.isSet(QStringLiteral("station"))) {
        StationWindow station;
        if (const QString e = station.Preset(parser); !e.isEmpty()) {
            std::fprintf(stderr, "quillmere: %s\n", qPrintable(e));
            return 2;
        }
        station.show();
        return app.exec();
    }
    TMainForm window;
    window.show();
    return app.exec();
}
