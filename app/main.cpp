// Quillmere: sets up and tests prepaid IC-card water meters over a serial line.
#include <QApplication>

#include "app/Application.h"
#include "app/MainUnit.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Message boxes carry the application title "警告" as their own caption; no display name
    // is set, since it would be appended to every window title.
    qm::SetUpApplication();
    TMainForm window;
    window.show();
    return app.exec();
}
