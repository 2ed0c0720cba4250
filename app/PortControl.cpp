#include "app/PortControl.h"

#include <QWidget>

#include "forms/LinkSetUnit.h"
#include "forms/MessageBoxes.h"
#include "forms/PortBox.h"
#include "serial/MeterLink.h"

namespace qm {

PortControl::PortControl(MeterLink& link, TLinkSetForm& dialog, QWidget* window)
    : QObject(window), link_(link), dialog_(dialog), window_(window) {
    // The dialog shows the link's state; the link alone holds it.
    dialog_.SetLink(&link_);
    connect(&dialog_, &TLinkSetForm::OpenAndCloseCommRequested, this, &PortControl::OpenOrClose);
    // Reported from the event loop, not from inside the port's own error signal.
    connect(&link_, &MeterLink::portLost, this, &PortControl::Lost, Qt::QueuedConnection);
}

void PortControl::ShowDialog() {
    dialog_.exec();
    emit statusChanged(StatusText());
}

void PortControl::OpenOrClose() {
    if (link_.isOpen()) {
        Close();
    } else {
        Open();
    }
}

void PortControl::Open() {
    const LineSettings settings = dialog_.SelectedSettings();
    switch (link_.open(settings)) {
        case MeterLink::OpenResult::NoPort:
            boxes::Notice(dialog_.isVisible() ? static_cast<QWidget*>(&dialog_) : window_,
                          tr("没有可用的串口号！"));
            emit statusChanged(StatusText());
            return;
        case MeterLink::OpenResult::OpenFailed: {
            // The box's text stays; the details say which port failed, why (as the system
            // said it at the failing call), and what the operator can do about it.
            QString detail = tr("串口 %1 打开失败：%2").arg(settings.portPath, link_.errorText());
            if (link_.openDenied()) {
                detail += QStringLiteral("\n\n") +
                          tr("没有使用此串口的权限：请将用户加入 dialout 组"
                             "（sudo usermod -aG dialout 用户名），然后重新登录。");
            }
            boxes::SerialNotice(tr("串口打开失败!"), detail);
            return;
        }
        case MeterLink::OpenResult::SettingsRejected: {
            // The port is free again; the operator may try other settings. The whole reason
            // goes into the box and the log, as the command-line program gives it.
            const QString text =
                tr("串口 %1 不接受串口参数 %2：%3")
                    .arg(settings.portPath, LineSettingsText(settings), link_.errorText());
            emit failed(text);
            boxes::SerialNotice(text);
            emit statusChanged(StatusText());
            return;
        }
        case MeterLink::OpenResult::Opened:
            break;
    }
    // A server's address opened once is offered again in the port box.
    RememberAddress(settings.portPath);
    dialog_.ShowPortState();
    if (dialog_.isVisible()) dialog_.accept();
    emit opened(settings);
    emit statusChanged(StatusText());
}

void PortControl::Close() {
    link_.close();
    dialog_.ShowPortState();
    emit statusChanged(StatusText());
}

void PortControl::CloseIfOpen() {
    if (link_.isOpen()) Close();
}

void PortControl::Send(const BuiltFrame& frame) {
    if (!link_.isOpen()) {
        boxes::Notice(window_, tr("串口不可用！"));
        // The port may have gone before the window heard of it: show it closed.
        Close();
        return;
    }
    switch (link_.send(frame)) {
        case MeterLink::SendResult::Sent:
        case MeterLink::SendResult::NothingToSend:
            return;
        case MeterLink::SendResult::PortClosed:
            // The port went away without the window noticing: say so and show it closed.
            boxes::Notice(window_, tr("串口不可用！"));
            Close();
            return;
        case MeterLink::SendResult::WriteFailed:
            // The link has closed the port already; the window shows it closed.
            boxes::Notice(window_, tr("发送数据出错"));
            Close();
            return;
    }
}

QString PortControl::StatusText() const {
    return dialog_.StatusText();
}

void PortControl::Lost(const QString& reason) {
    Close();
    QString text = tr("串口连接中断，串口已关闭！");
    // The reason found when the port failed; the hang-up in the window's language.
    const QString why = link_.lostByHangUp() ? tr("对方已挂断（设备已拔出或对端已关闭）") : reason;
    if (!why.isEmpty()) text += u'\n' + why;
    boxes::SerialNotice(text);
}

}  // namespace qm
