#pragma once
// The real operator window offscreen, with its message boxes answered by the test, the link
// dialog driven as the operator drives it, and the log read back line by line.
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "app/Application.h"
#include "app/MainUnit.h"
#include "forms/LinkSetUnit.h"
#include "forms/MessageBoxes.h"
#include "log/LogText.h"
#include "serial/MeterLink.h"

namespace rig {

inline const QString kClosedStatus = QStringLiteral("通信状态：串口已关闭");
inline const QString kPortUnavailable = QStringLiteral("串口不可用！");

// The window of the rig::Window that exists now, and its link dialog.
inline TMainForm* current = nullptr;
inline TMainForm* Form() {
    return current;
}
inline TLinkSetForm* Dialog() {
    return current ? current->LinkDialog() : nullptr;
}

class Window {
  public:
    // Creates the window with its dialogs and shows it; time stamps and the clock command
    // take `now`.
    explicit Window(const QDateTime& now) : now_(now) {
        qm::boxes::SetAnswerer([this](const qm::boxes::Box& box) {
            boxes.push_back(box);
            captionsAtBox.push_back(Dialog() ? Caption() : QString());
            return box.kind == qm::boxes::Kind::Question ? answer : QMessageBox::Ok;
        });
        form_ = std::make_unique<TMainForm>();
        current = form_.get();
        form_->SetClock([this] { return now_; });
        form_->show();
        Activate();
    }
    ~Window() {
        qm::boxes::SetAnswerer(nullptr);
        current = nullptr;
        form_.reset();
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Offscreen there is no window manager to hand the activation back after a dialog.
    static void Activate() {
        QApplication::setActiveWindow(Form());
        QVERIFY(QTest::qWaitForWindowActive(Form()));
    }

    static QToolButton* Button(const char* name) {
        return Form()->findChild<QToolButton*>(QString::fromLatin1(name));
    }
    static QLineEdit* Edit(qm::Input field) { return Form()->FieldEdit(field); }
    static QLineEdit* Digit(int i) { return Form()->FieldEdit(qm::BaseDigit(i)); }
    static QButtonGroup* ValveGroup() {
        return Form()->findChild<QButtonGroup*>(QStringLiteral("VavleStatusButtonGroup"));
    }
    static QString Status() { return Form()->StatusPanel(0)->text(); }
    static QString Caption() { return Dialog()->commButton()->text(); }
    static bool GroupEnabled() { return Dialog()->settingsGroup()->isEnabled(); }

    // Presses LinkSetButton; `inDialog` runs once the dialog shows, and the dialog is then
    // dismissed unless it has closed itself (as after an open).
    static void LinkDialog(const std::function<void()>& inDialog) {
        auto ran = std::make_shared<bool>(false);
        auto* poll = new QTimer(qApp);
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, ran, inDialog] {
            if (QApplication::activeModalWidget() != Dialog()) return;
            poll->stop();
            poll->deleteLater();
            *ran = true;
            if (inDialog) inDialog();
            if (Dialog()->isVisible()) Dialog()->reject();
        });
        poll->start();
        Button("LinkSetButton")->click();
        QVERIFY(*ran);
        Activate();
    }

    // Selects the entry of `path` in the dialog's port list.
    static void SelectPort(const QString& path) {
        QComboBox* ports = Dialog()->portBox();
        const int index = ports->findData(path);
        QVERIFY2(index >= 0, qPrintable(path));
        ports->setCurrentIndex(index);
    }

    // Opens the port at `path` through the dialog, as the operator does.
    void OpenPort(const QString& path) {
        qputenv("QUILLMERE_EXTRA_PORTS", path.toLocal8Bit());
        LinkDialog([path] {
            SelectPort(path);
            Dialog()->commButton()->click();
        });
    }

    static QString OpenStatus(const QString& port) {
        return QStringLiteral("通信状态：串口已打开 ") + port + QStringLiteral(" 2400");
    }

    // The log, one entry per line, time stamps removed from the stamped ones.
    QStringList LogLines() const {
        QStringList lines = Form()->LogText().split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        const QString stamp = qm::log::StampedLine(QString(), now_);
        for (QString& line : lines)
            if (line.startsWith(stamp)) line.remove(0, stamp.size());
        return lines;
    }

    // The boxes shown of one kind.
    std::vector<qm::boxes::Box> Boxes(qm::boxes::Kind kind) const {
        std::vector<qm::boxes::Box> out;
        for (const auto& box : boxes)
            if (box.kind == kind) out.push_back(box);
        return out;
    }

    std::vector<qm::boxes::Box> boxes;
    // What the open/close button read while each box was showing.
    std::vector<QString> captionsAtBox;
    QMessageBox::StandardButton answer = QMessageBox::Yes;

  private:
    QDateTime now_;
    std::unique_ptr<TMainForm> form_;
};

}  // namespace rig
