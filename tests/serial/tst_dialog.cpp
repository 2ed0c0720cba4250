// The link settings dialog, offscreen.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "PtyPeer.h"
#include "forms/LinkSetUnit.h"
#include "forms/PortBox.h"
#include "serial/MeterLink.h"

namespace {

// Gives every entry's text in list order, so a comparison also checks the order.
QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// Looks the widget up by object name at any depth below `parent`, because the combo boxes sit
// inside the settings group rather than on the form.
template <typename T>
T* Child(const QWidget& parent, const char* name) {
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// A link whose port can be opened and closed for real: on a pseudo-terminal.
class PtyLink {
  public:
    // The pseudo-terminal's path serves as both the shown text and the opened path. Because of the
    // `&&`, open is never tried when the peer could not be made.
    bool open() {
        qm::LineSettings settings;
        settings.portText = settings.portPath = peer_.path();
        return peer_.ok() && link.open(settings) == qm::MeterLink::OpenResult::Opened;
    }
    // Public so tests can hand it to the dialog with SetLink and close it directly.
    qm::MeterLink link;

  private:
    PtyPeer peer_;
};

}  // namespace

class TestDialog : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void controls_data();
    void controls();
    void window();
    void initialSelections();
    void showingRebuildsPortListWhileClosed();
    void openStateAndSettings();
    void buttonAsksTheWindow();
    void statusText_data();
    void statusText();
    void typedAddress_data();
    void typedAddress();
    void rememberedAddresses();

  private:
    // Lives as long as the test object, so the settings path set in initTestCase stays valid for
    // every test.
    QTemporaryDir settings_;
};

void TestDialog::initTestCase() {
    // Remembered addresses go to a settings folder of the test's own.
    QVERIFY(settings_.isValid());
    // Only IniFormat user-scope settings are redirected, which is why rememberedAddresses opens
    // its QSettings with IniFormat and UserScope.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
}

// Each row gives what is typed, then the expected portText and portPath. Surrounding blanks are
// dropped, a listed entry's name resolves to its device path, and blanks alone give empty text and
// path.
void TestDialog::typedAddress_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::newRow("address") << "rfc2217://10.0.0.7:4001"
                             << "rfc2217://10.0.0.7:4001"
                             << "rfc2217://10.0.0.7:4001";
    QTest::newRow("blanks around") << "  tcp://[::1]:4002 "
                                   << "tcp://[::1]:4002"
                                   << "tcp://[::1]:4002";
    // A listed entry typed as it is listed opens what it stands for.
    QTest::newRow("listed entry") << "ttyUSB0"
                                  << "ttyUSB0"
                                  << "/dev/ttyUSB0";
    QTest::newRow("nothing") << "   "
                             << ""
                             << "";
}

// The port box takes a typed address beside its listed devices.
void TestDialog::typedAddress() {
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(QString, path);
    TLinkSetForm form;
    form.SetPortList({{"ttyS3", "/dev/ttyS3", ""}, {"ttyUSB0", "/dev/ttyUSB0", ""}});
    QComboBox* box = form.portBox();
    QVERIFY(box->isEditable());
    // Cleared first because the editable box already shows the current entry's text, and keyClicks
    // would add to it.
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), typed);
    const qm::LineSettings s = form.SelectedSettings();
    QCOMPARE(s.portText, text);
    QCOMPARE(s.portPath, path);
    QCOMPARE(box->count(), 2);  // typing adds no entry
}

// The last five addresses opened, the latest first, follow the devices in the list; device
// paths and malformed entries are not offered.
void TestDialog::rememberedAddresses() {
    // Starts from no remembered addresses, so nothing from an earlier run changes the expected
    // list.
    QSettings(QSettings::IniFormat, QSettings::UserScope, "quillmere", "ports").clear();
    QVERIFY(qm::RecentAddresses().isEmpty());
    // Six addresses are remembered but only five are kept. After this loop the list, latest first,
    // is .6, .5, .4, .3, .2, and .1 has dropped out.
    for (int i = 1; i <= 6; ++i) qm::RememberAddress(QStringLiteral("tcp://10.0.0.%1:4001").arg(i));
    qm::RememberAddress(QStringLiteral("tcp://10.0.0.3:4001"));  // again: first now
    qm::RememberAddress(QStringLiteral("/dev/ttyUSB0"));
    qm::RememberAddress(QStringLiteral("tcp://10.0.0.9"));  // no port
    // Remembering .3 again moves it to the front rather than adding a duplicate, giving .3, .6,
    // .5, .4, .2. The device path and the address without a port are left out.
    const QStringList expected = {"tcp://10.0.0.3:4001", "tcp://10.0.0.6:4001",
                                  "tcp://10.0.0.5:4001", "tcp://10.0.0.4:4001",
                                  "tcp://10.0.0.2:4001"};
    QCOMPARE(qm::RecentAddresses(), expected);

    TLinkSetForm form;
    form.SetPortList({{"ttyS3", "/dev/ttyS3", ""}});
    QCOMPARE(Items(form.portBox()), QStringList{"ttyS3"} + expected);
    QCOMPARE(form.portBox()->currentIndex(), 0);
    // Index 2 is the second remembered address, expected[1], since index 0 is ttyS3. Its port path
    // is the address itself.
    form.portBox()->setCurrentIndex(2);
    QCOMPARE(form.SelectedSettings().portPath, expected[1]);
    // Cleared again so later tests in the run find no remembered addresses in the list.
    QSettings(QSettings::IniFormat, QSettings::UserScope, "quillmere", "ports").clear();
}

void TestDialog::statusText_data() {
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("expected");
    QTest::newRow("open") << true << "通信状态：串口已打开 COM3 2400";
    QTest::newRow("closed") << false << "通信状态：串口已关闭";
}

void TestDialog::statusText() {
    QFETCH(bool, open);
    QFETCH(QString, expected);
    // Exercises the text function on its own, without a form or link.
    QCOMPARE(qm::ConnectionStatusText(open, "COM3", "2400"), expected);
}

// Each row gives a control's object name, its exact pixel geometry, and either the text of a
// label, group or button, or the entries of a combo box.
void TestDialog::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    const QStringList none;
    QTest::newRow("group") << "CommSetGroupBox" << QRect(8, 8, 175, 217) << "串口参数" << none;
    QTest::newRow("port label") << "CommPortLabel" << QRect(19, 31, 40, 13) << "端口号:" << none;
    QStringList com;
    // Without SetPortList the port box holds COM1 through COM16.
    for (int i = 1; i <= 16; ++i) com << QStringLiteral("COM%1").arg(i);
    QTest::newRow("port") << "CommPortComboBox" << QRect(65, 28, 80, 22) << "" << com;
    QTest::newRow("baud label") << "CommBaudRateLabel" << QRect(19, 69, 40, 13)
                                << "波特率:" << none;
    QTest::newRow("baud") << "CommBaudRateComboBox" << QRect(65, 66, 80, 22) << ""
                          << QStringList{"110",   "300",   "600",   "1200",  "2400",
                                         "2500",  "4800",  "9600",  "14400", "19200",
                                         "38400", "56000", "115200"};
    QTest::newRow("data label") << "CommDataBitLabel" << QRect(19, 107, 40, 13)
                                << "数据位:" << none;
    QTest::newRow("data") << "CommDataBitComboBox" << QRect(65, 105, 80, 22) << ""
                          << QStringList{"5", "6", "7", "8"};
    QTest::newRow("parity label") << "CommCheckBitLabel" << QRect(19, 146, 40, 13)
                                  << "效验位:" << none;
    QTest::newRow("parity") << "CommCheckBitComboBox" << QRect(65, 143, 80, 22) << ""
                            << QStringList{"N", "E", "M", "O", "S"};
    QTest::newRow("stop label") << "CommStopBitLabel" << QRect(19, 184, 40, 13)
                                << "停止位:" << none;
    QTest::newRow("stop") << "CommStopBitComboBox" << QRect(65, 181, 80, 22) << ""
                          << QStringList{"1", "2"};
    QTest::newRow("button") << "CommButton" << QRect(8, 239, 175, 35) << "打开串口" << none;
}

void TestDialog::controls() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    TLinkSetForm form;
    QWidget* w = form.findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->geometry(), geometry);
    // Only the group box and the button sit directly on the form. Every other control is inside
    // the settings group.
    const bool inGroup = name != "CommSetGroupBox" && name != "CommButton";
    QCOMPARE(w->parentWidget(),
             inGroup ? static_cast<QWidget*>(form.settingsGroup()) : static_cast<QWidget*>(&form));
    // Each widget matches one branch: `items` is checked only for combo boxes, `text` only for
    // labels, the group title and the button.
    if (auto* box = qobject_cast<QComboBox*>(w)) {
        QCOMPARE(Items(box), items);
        // The port box takes a typed server address beside its entries; the others pick.
        QCOMPARE(box->isEditable(), name == "CommPortComboBox");
        QVERIFY(!(box->focusPolicy() & Qt::TabFocus));  // Tab skips the lists
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        QCOMPARE(label->text(), text);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        QCOMPARE(group->title(), text);
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        QCOMPARE(button->text(), text);
    }
}

void TestDialog::window() {
    TLinkSetForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("连接设置"));
    QCOMPARE(form.size(), QSize(188, 281));
    // Equal minimum and maximum sizes keep the dialog at a fixed size.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form.font().pixelSize(), 11);
}

void TestDialog::initialSelections() {
    TLinkSetForm form;
    auto* port = Child<QComboBox>(form, "CommPortComboBox");
    // With no port list given, the default COM list is shown with COM9 selected.
    QCOMPARE(port->currentText(), QStringLiteral("COM9"));
    QCOMPARE(Child<QComboBox>(form, "CommBaudRateComboBox")->currentText(), QStringLiteral("2400"));
    QCOMPARE(Child<QComboBox>(form, "CommDataBitComboBox")->currentText(), QStringLiteral("8"));
    QCOMPARE(Child<QComboBox>(form, "CommCheckBitComboBox")->currentText(), QStringLiteral("N"));
    QCOMPARE(Child<QComboBox>(form, "CommStopBitComboBox")->currentText(), QStringLiteral("1"));
    QVERIFY(!form.IsPortOpen());
    QVERIFY(form.settingsGroup()->isEnabled());
    QCOMPARE(form.StatusText(), QStringLiteral("通信状态：串口已关闭"));
}

void TestDialog::showingRebuildsPortListWhileClosed() {
    // Extra port paths are separated by colons. The variable lists ttyW10 before ttyW3.
    qputenv("QUILLMERE_EXTRA_PORTS", "/tmp/qm/ttyW10:/tmp/qm/ttyW3");
    TLinkSetForm form;
    PtyLink line;
    form.SetLink(&line.link);
    auto* port = Child<QComboBox>(form, "CommPortComboBox");
    auto* baud = Child<QComboBox>(form, "CommBaudRateComboBox");

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(Items(port).contains("/tmp/qm/ttyW3"));
    // Plain text order would put ttyW10 first, so the test expects the numeric part to be ordered
    // by value.
    QVERIFY(Items(port).indexOf("/tmp/qm/ttyW3") < Items(port).indexOf("/tmp/qm/ttyW10"));
    // Once shown with a link, the default COM entries are gone.
    QVERIFY(!Items(port).contains("COM9"));
    QCOMPARE(port->currentIndex(), 0);

    // Another port and baud rate chosen, dialog dismissed and shown again while closed:
    // the port list starts over, the other lists keep their choice.
    port->setCurrentIndex(port->count() - 1);
    // Index 7 of the baud list is 9600: 110, 300, 600, 1200, 2400, 2500, 4800, 9600.
    baud->setCurrentIndex(7);
    form.hide();
    // Changed while hidden, so the next show must read the new set.
    qputenv("QUILLMERE_EXTRA_PORTS", "/tmp/qm/ttyW3:/tmp/qm/ttyW4");
    form.show();
    QVERIFY(Items(port).contains("/tmp/qm/ttyW4"));
    QVERIFY(!Items(port).contains("/tmp/qm/ttyW10"));
    QCOMPARE(port->currentIndex(), 0);
    QCOMPARE(baud->currentText(), QStringLiteral("9600"));

    // While the port is open the list is left as it stands.
    port->setCurrentIndex(port->count() - 1);
    const QString chosen = port->currentText();
    // The link is opened and the form is then told to look. Without ShowPortState the form would
    // not treat the port as open when it is shown again.
    QVERIFY(line.open());
    form.ShowPortState();
    form.hide();
    qputenv("QUILLMERE_EXTRA_PORTS", "/tmp/qm/ttyW5");
    form.show();
    QCOMPARE(port->currentText(), chosen);
    QVERIFY(!Items(port).contains("/tmp/qm/ttyW5"));
    form.hide();
    // Unset so tests running after this one see no extra ports.
    qunsetenv("QUILLMERE_EXTRA_PORTS");

    // No ports at all: nothing selected, and no port in the settings.
    line.link.close();
    // Tells the form the link is closed before the list is emptied, so the list is not kept as it
    // stands.
    form.ShowPortState();
    form.SetPortList({});
    // An empty list leaves no current entry (-1), and the settings then carry an empty port text.
    QCOMPARE(port->currentIndex(), -1);
    QVERIFY(form.SelectedSettings().portText.isEmpty());
}

void TestDialog::openStateAndSettings() {
    TLinkSetForm form;
    // The third field of an entry becomes the entry's tooltip.
    form.SetPortList({{"ttyS3", "/dev/ttyS3", "16550A\nACME"}, {"ttyUSB0", "/dev/ttyUSB0", ""}});
    auto* port = Child<QComboBox>(form, "CommPortComboBox");
    QCOMPARE(port->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("16550A\nACME"));
    // The boxes are not editable, so setCurrentText selects the matching entry.
    Child<QComboBox>(form, "CommCheckBitComboBox")->setCurrentText("E");
    Child<QComboBox>(form, "CommStopBitComboBox")->setCurrentText("2");
    Child<QComboBox>(form, "CommDataBitComboBox")->setCurrentText("7");

    const qm::LineSettings s = form.SelectedSettings();
    QCOMPARE(s.portText, QStringLiteral("ttyS3"));
    QCOMPARE(s.portPath, QStringLiteral("/dev/ttyS3"));
    // The baud box was not touched, so it keeps its default of 2400.
    QCOMPARE(s.baudRate, 2400);
    QCOMPARE(s.dataBits, QSerialPort::Data7);
    QCOMPARE(s.parity, QSerialPort::EvenParity);
    QCOMPARE(s.stopBits, QSerialPort::TwoStop);

    // The state is the link's: the dialog shows it when told to look.
    PtyLink line;
    form.SetLink(&line.link);
    QVERIFY(!form.IsPortOpen());
    QVERIFY(line.open());
    // IsPortOpen reads the link at once, while the button text changes only after ShowPortState.
    QVERIFY(form.IsPortOpen());
    QCOMPARE(form.commButton()->text(), QStringLiteral("打开串口"));
    form.ShowPortState();
    QCOMPARE(form.commButton()->text(), QStringLiteral("关闭串口"));
    QVERIFY(!form.settingsGroup()->isEnabled());
    // The status names ttyS3, the dialog's selected entry, not the pseudo-terminal path the link
    // opened.
    QCOMPARE(form.StatusText(), QStringLiteral("通信状态：串口已打开 ttyS3 2400"));
    line.link.close();
    // Like IsPortOpen, the status text follows the link at once, without ShowPortState.
    QCOMPARE(form.StatusText(), QStringLiteral("通信状态：串口已关闭"));
    form.ShowPortState();
    QCOMPARE(form.commButton()->text(), QStringLiteral("打开串口"));
    QVERIFY(form.settingsGroup()->isEnabled());
    QCOMPARE(form.StatusText(), QStringLiteral("通信状态：串口已关闭"));
}

void TestDialog::buttonAsksTheWindow() {
    TLinkSetForm form;
    QSignalSpy asked(&form, &TLinkSetForm::OpenAndCloseCommRequested);
    // With no link set, a click only emits the request.
    QTest::mouseClick(form.commButton(), Qt::LeftButton);
    QCOMPARE(asked.count(), 1);
    // The dialog itself changes nothing: the window decides.
    QVERIFY(!form.IsPortOpen());
    PtyLink line;
    form.SetLink(&line.link);
    QVERIFY(line.open());
    form.ShowPortState();
    // With the port open, a click still only asks, so the count reaches 2 and nothing else is
    // checked to change.
    QTest::mouseClick(form.commButton(), Qt::LeftButton);
    QCOMPARE(asked.count(), 2);
}

// QTEST_MAIN rather than the GUI-less form, because the dialog's widgets need a QApplication.
QTEST_MAIN(TestDialog)
#include "tst_dialog.moc"
