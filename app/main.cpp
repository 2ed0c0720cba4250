// Quillmere: sets up and tests prepaid IC-card water meters over a serial line.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "app/Application.h"
#include "app/MainUnit.h"
#include "app/StationWindow.h"
#include "qm_version.h"

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("quillmere"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QM_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sets up and tests prepaid IC-card water meters over a serial line."));
    parser.addHelpOption();
    parser.addVersionOption();
    StationWindow::AddOptions(parser);
    // Qt's own options such as -platform or -reverse are single words, not letters to split.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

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
    qm::SetUpApplication();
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
