#include "forms/PortBox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QSettings>
#include <QStyle>
#include <algorithm>

#include "serial/PortAddress.h"

namespace qm {

namespace {

constexpr auto kRecentKey = "ports/recentAddresses";

QSettings Store() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("quillmere"),
                     QStringLiteral("ports"));
}

}  // namespace

void SetUpPortBox(QComboBox* box) {
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setToolTip(QCoreApplication::translate(
        "PortBox", "串口设备，或串口服务器的地址：tcp://主机:端口 或 rfc2217://主机:端口"));
}

void FillPortBox(QComboBox* box, const QList<PortEntry>& ports) {
    box->clear();
    for (const PortEntry& port : ports) {
        box->addItem(port.text, port.path);
        box->setItemData(box->count() - 1, port.toolTip, Qt::ToolTipRole);
    }
    for (const QString& address : RecentAddresses()) box->addItem(address, address);
    box->setCurrentIndex(box->count() > 0 ? 0 : -1);
    // An empty box shows no stale typed text.
    if (box->count() == 0 && box->isEditable()) box->setEditText({});
    // The drop-down list is as wide as its longest entry, so a long device path shows whole
    // (some styles drop a list only as wide as the box); the box keeps its place.
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    QAbstractItemView* list = box->view();
    const QStyle* style = list->style();
    const int itemMargins =
        2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    list->setMinimumWidth(widest + itemMargins + 2 * list->frameWidth() +
                          style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list));
}

ChosenPort ChosenPortOf(const QComboBox* box) {
    const QString text = box->isEditable() ? box->currentText().trimmed() : box->currentText();
    if (box->currentIndex() < 0 && !box->isEditable()) return {};
    if (text.isEmpty()) return {};
    // A listed entry (chosen, or typed as it is listed) opens what it stands for.
    const int index = box->currentIndex() >= 0 && box->itemText(box->currentIndex()) == text
                          ? box->currentIndex()
                          : box->findText(text, Qt::MatchExactly);
    if (index < 0) return {text, text};
    const QVariant path = box->itemData(index);
    // Entries of the initial list carry no path: the name is the device.
    return {text, path.isValid() ? path.toString() : text};
}

QStringList RecentAddresses() {
    QStringList recent = Store().value(QLatin1String(kRecentKey)).toStringList();
    recent.removeIf(
        [](const QString& a) { return !PortNameError(a).isEmpty() || !IsNetworkPort(a); });
    recent.removeDuplicates();
    return recent.mid(0, kRecentAddresses);
}

void RememberAddress(const QString& address) {
    if (!IsNetworkPort(address) || !PortNameError(address).isEmpty()) return;
    QStringList recent = RecentAddresses();
    recent.removeAll(address);
    recent.prepend(address);
    QSettings store = Store();
    store.setValue(QLatin1String(kRecentKey), recent.mid(0, kRecentAddresses));
}

}  // namespace qm
