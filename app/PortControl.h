#pragma once
// The window's side of the serial port. The link dialog's CommButton opens and closes the
// port through here; a send that finds the port gone, and a port lost while open, show it
// closed. The dialog's caption and the status text follow the link, and the operator is told
// what failed.
#include <QObject>
#include <cstdint>
#include <string_view>

#include "serial/LineSettings.h"

class QWidget;
class TLinkSetForm;

namespace qm {

class MeterLink;
struct BuiltFrame;

class PortControl : public QObject {
    Q_OBJECT

  public:
    // `window` owns the notices that do not belong to the dialog.
    PortControl(MeterLink& link, TLinkSetForm& dialog, QWidget* window);

    // Shows the link dialog modally (the port list is fresh while the port is closed).
    void ShowDialog();
    // Opens the port with the dialog's selections when it is closed, closes it otherwise.
    void OpenOrClose();
    // Hands a command's frame to the link. A port found closed or a failed write is told in
    // a notice and the port shown closed.
    void Send(const BuiltFrame& frame);
    // Closes an open port in order.
    void CloseIfOpen();
    // Panel 0 of the status bar for the state and selections of now.
    QString StatusText() const;

  signals:
    void statusChanged(const QString& text);
    // The port was opened with these settings.
    void opened(const qm::LineSettings& settings);
    // Something the operator was told in a box that belongs in the log too.
    void failed(const QString& text);

  private:
    void Open();
    void Close();
    // The link closed the port when it failed: show it closed, then say why.
    void Lost(const QString& reason);

    MeterLink& link_;
    TLinkSetForm& dialog_;
    QWidget* window_;
};

}  // namespace qm
