// The window's languages, offscreen: Qt's own texts (the boxes' buttons, the context menus)
// and the window's texts for a locale, Chinese as written unless the locale is English, and
// the locale the program takes from its environment.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/Application.h"
#include "app/MainUnit.h"
#include "app/Translations.h"
#include "forms/AboutSystemUnit.h"
#include "forms/LinkSetUnit.h"
#include "forms/MessageBoxes.h"

namespace {

// Runs `act` on the first modal box once it shows.
void WhenModal(std::function<void(QMessageBox*)> act) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(box);
        }
    });
    poll->start();
}

// What a real question box of the window shows, answered No.
struct Question {
    QString caption, text, yes, no;
};

Question AskedBy(TMainForm& form, const char* button) {
    Question question;
    WhenModal([&question](QMessageBox* box) {
        question = {box->windowTitle(), box->text(), box->button(QMessageBox::Yes)->text(),
                    box->button(QMessageBox::No)->text()};
        box->button(QMessageBox::No)->click();
    });
    form.findChild<QToolButton*>(QLatin1String(button))->click();
    return question;
}

// The OK button of a real notice.
QString NoticeButton() {
    QString ok;
    WhenModal([&ok](QMessageBox* box) {
        ok = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    qm::boxes::Notice(nullptr, QStringLiteral("n"));
    return ok;
}

QStringList ActionTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        if (!action->isSeparator()) texts << action->text().section(u'\t', 0, 0);
    return texts;
}

template <class T>
T* Child(const QWidget& parent, const char* name) {
    return parent.findChild<T*>(QLatin1String(name));
}

}  // namespace

class TestTranslations : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();

    void systemLocale();
    void windowLanguage_data();
    void windowLanguage();
    void chineseBoxes();
    void chineseContextMenus();
    void englishWindowFits();
};

void TestTranslations::initTestCase() {
    qm::SetUpApplication();
}

void TestTranslations::cleanup() {
    qm::LoadTranslations(*qApp, QLocale::system());
}

// The program speaks the language of the locale it was started in: QM_EXPECT_LANGUAGE tells
// which one this run's environment sets (see CMakeLists.txt; none: the C locale).
void TestTranslations::systemLocale() {
    const QString expected = qEnvironmentVariable("QM_EXPECT_LANGUAGE", QStringLiteral("c"));
    TMainForm form;
    form.show();
    const QString caption = Child<QToolButton>(form, "ReadAddressButton")->text();
    const Question question = AskedBy(form, "ClearDataButton");
    if (expected == QStringLiteral("en")) {
        QCOMPARE(caption, QStringLiteral("Read ID"));
        QCOMPARE(question.caption, QStringLiteral("Warning"));
        QCOMPARE(question.text, QStringLiteral("Clear this meter?"));
        QCOMPARE(question.yes, QStringLiteral("&Yes"));
        return;
    }
    // Chinese, and Chinese by default: the texts of the window as written.
    QCOMPARE(caption, QStringLiteral("读取表号"));
    QCOMPARE(question.caption, QStringLiteral("警告"));
    QCOMPARE(question.text, QStringLiteral("你确定清零此仪表"));
    const bool chinese = expected == QStringLiteral("zh");
    QCOMPARE(question.yes, chinese ? QStringLiteral("是(&Y)") : QStringLiteral("&Yes"));
    QCOMPARE(question.no, chinese ? QStringLiteral("否(&N)") : QStringLiteral("&No"));
}

void TestTranslations::windowLanguage_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("qt");  // Qt's own texts are translated (English needs nothing)
    QTest::newRow("C") << "C" << false << false;
    QTest::newRow("POSIX") << "POSIX" << false << false;
    QTest::newRow("zh_CN") << "zh_CN" << false << true;
    QTest::newRow("zh_TW") << "zh_TW" << false << true;
    QTest::newRow("de_DE: no translation of the window") << "de_DE" << false << true;
    QTest::newRow("en_US") << "en_US" << true << false;
    QTest::newRow("en_GB") << "en_GB" << true << false;
}

// Every kind of text the window shows, in the locale's language: captions and hints from
// the .ui files, texts set in code, questions, notices, the dialogs.
void TestTranslations::windowLanguage() {
    QFETCH(QString, locale);
    QFETCH(bool, english);
    QFETCH(bool, qt);
    const qm::LoadedTranslations loaded = qm::LoadTranslations(*qApp, QLocale(locale));
    QCOMPARE(loaded.program, english);
    QCOMPARE(loaded.qt, qt);

    std::vector<qm::boxes::Box> boxes;
    qm::boxes::SetAnswerer([&boxes](const qm::boxes::Box& box) {
        boxes.push_back(box);
        return QMessageBox::No;
    });
    TMainForm form;
    auto* readAddress = Child<QToolButton>(form, "ReadAddressButton");
    Child<QToolButton>(form, "WriteAddressButton")->click();  // the question
    Child<QToolButton>(form, "ReadingMeterButton")->click();  // the port is closed
    qm::boxes::SetAnswerer(nullptr);
    QCOMPARE(boxes.size(), std::size_t(2));

    const auto pick = [english](const char* zh, const char* en) {
        return QString::fromUtf8(english ? en : zh);
    };
    QCOMPARE(readAddress->text(), pick("读取表号", "Read ID"));
    // The hint in the window's language, the key as the language writes keys (Strg+1 in German).
    QCOMPARE(readAddress->toolTip(),
             pick("读取设备地址", "Read the meter's address") +
                 QStringLiteral(" (%1)").arg(
                     QKeySequence(Qt::CTRL | Qt::Key_1).toString(QKeySequence::NativeText)));
    QCOMPARE(Child<QGroupBox>(form, "GroupBoxInstrumentAddress")->title(),
             pick("仪表地址", "Meter address"));
    QCOMPARE(Child<QGroupBox>(form, "GroupBoxInstrumentNumber")->title(),
             pick("仪表示数", "Meter reading"));
    QCOMPARE(Child<QLabel>(form, "LabelDanWei")->text(), pick("吨", "t"));
    // What a screen reader calls the digits.
    QCOMPARE(form.FieldEdit(qm::BaseDigit(8))->accessibleName(),
             pick("表底数 百分位", "Base reading, hundredths"));
    QCOMPARE(Child<QGroupBox>(form, "LogPrintGroupBox")->title(),
             pick("日志打印信息", "Communication log"));
    QCOMPARE(Child<QRadioButton>(form, "VavleOpenRadioButton")->text(), pick("开", "On"));
    QCOMPARE(form.StatusPanel(0)->text(), pick("通信状态：串口已关闭", "Port: closed"));
    QVERIFY(form.StatusPanel(1)->text().startsWith(pick("编写时间：", "Built: ")));
    QCOMPARE(form.AboutN->text(), pick("关于软件", "About"));
    QCOMPARE(boxes[0].caption, pick("警告", "Warning"));
    QCOMPARE(boxes[0].text, pick("你确定写入此表号", "Write this address to the meter?"));
    QCOMPARE(boxes[1].text, pick("串口不可用！", "The serial port is not available!"));
    // Numbers and names stay as they are.
    QCOMPARE(form.FieldEdit(qm::Input::PurchaseAmount)->text(), QStringLiteral("837"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Quillmere"));

    TLinkSetForm& link = *form.LinkDialog();
    QCOMPARE(link.windowTitle(), pick("连接设置", "Connection"));
    QCOMPARE(link.commButton()->text(), pick("打开串口", "Open port"));
    QCOMPARE(Child<QComboBox>(link, "CommCheckBitComboBox")->itemText(0), QStringLiteral("N"));
    TAboutSystemForm& about = *form.AboutDialog();
    QCOMPARE(about.windowTitle(), pick("关于软件", "About"));
    QCOMPARE(Child<QPushButton>(about, "AboutSystemButton")->text(), pick("确定", "OK"));
    QCOMPARE(Child<QLabel>(about, "AboutSystemNameLabel")->text(),
             pick("名称：Quillmere", "Name: Quillmere"));
}

// Under a Chinese locale the boxes read 是(Y) / 否(N) and 确定 (the & marks the key).
void TestTranslations::chineseBoxes() {
    qm::LoadTranslations(*qApp, QLocale(QStringLiteral("zh_CN")));
    TMainForm form;
    form.show();
    for (const char* button : {"WriteAddressButton", "WriteRechargeButton", "ClearDataButton",
                               "WriteCoefficientButton"}) {
        const Question question = AskedBy(form, button);
        QCOMPARE(question.caption, QStringLiteral("警告"));
        QCOMPARE(question.yes, QStringLiteral("是(&Y)"));
        QCOMPARE(question.no, QStringLiteral("否(&N)"));
    }
    QCOMPARE(NoticeButton(), QStringLiteral("确定"));
    // Without the locale's translation the same boxes read in Qt's English.
    qm::LoadTranslations(*qApp, QLocale::c());
    QCOMPARE(AskedBy(form, "ClearDataButton").yes, QStringLiteral("&Yes"));
    QCOMPARE(NoticeButton(), QStringLiteral("OK"));
}

// The menus the operator opens with a right click on the log and on a field.
void TestTranslations::chineseContextMenus() {
    qm::LoadTranslations(*qApp, QLocale(QStringLiteral("zh_CN")));
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.WriteLogPrintMemo(QStringLiteral("line"));

    QWidget* view = Child<QAbstractScrollArea>(form, "LogPrintMemo")->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 10),
                            view->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(view, &event);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    auto* menu = static_cast<QMenu*>(QApplication::activePopupWidget());
    const QStringList logMenu = ActionTexts(*menu);
    menu->close();
    QVERIFY2(logMenu.contains(QStringLiteral("复制(&C)")), qPrintable(logMenu.join(u'|')));
    QVERIFY2(logMenu.contains(QStringLiteral("全选")), qPrintable(logMenu.join(u'|')));

    std::unique_ptr<QMenu> editMenu(form.FieldEdit(qm::Input::Meter)->createStandardContextMenu());
    const QStringList editTexts = ActionTexts(*editMenu);
    for (const char* text : {"撤消(&U)", "复制(&C)", "粘贴(&P)", "全选"})
        QVERIFY2(editTexts.contains(QString::fromUtf8(text)), qPrintable(editTexts.join(u'|')));
}

// The English texts fit where the Chinese ones stand; QM_WINDOW_EN_PNG=<path> writes a
// picture of the English window.
void TestTranslations::englishWindowFits() {
    qm::LoadTranslations(*qApp, QLocale(QStringLiteral("en_US")));
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString path = qEnvironmentVariable("QM_WINDOW_EN_PNG");
    if (!path.isEmpty()) QVERIFY(form.grab().save(path));

    // The text beside its picture or indicator, margins aside; a label as a whole.
    const auto fits = [](const QWidget* widget, const QString& text) {
        const int advance = widget->fontMetrics().horizontalAdvance(text);
        if (const auto* tool = qobject_cast<const QToolButton*>(widget))
            return advance + tool->iconSize().width() + 4 <= tool->width();
        if (qobject_cast<const QRadioButton*>(widget)) {
            const QStyle* style = widget->style();
            return advance + style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                       style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing) <=
                   widget->width();
        }
        return widget->sizeHint().width() <= widget->width();
    };
    QStringList tooWide;
    for (const QWidget* root :
         std::initializer_list<const QWidget*>{&form, form.LinkDialog(), form.AboutDialog()}) {
        for (const QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
            if (!fits(button, button->text())) tooWide << button->text();
        }
        for (const QLabel* label : root->findChildren<QLabel*>()) {
            if (!fits(label, label->text())) tooWide << label->text();
        }
    }
    QVERIFY2(tooWide.isEmpty(), qPrintable(tooWide.join(QStringLiteral(", "))));
}

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
