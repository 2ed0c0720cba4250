#pragma once
// The state of a meter number in a records file, as the run left it.
#include <QString>

#include "records/Location.h"
#include "records/production/MeterNumbers.h"
#include "records/store/RecordStore.h"

namespace qm::test {

// "allocated", "written" or "released"; "none" for a number never handed out; "error: ..."
// when the records cannot be opened.
inline QString NumberState(const QString& records, const QString& factory, const QString& meter) {
    QString error;
    auto store = records::RecordStore::open(records::LocationFromText(records), &error);
    if (!store) return "error: " + error;
    const auto found = records::MeterNumbers(*store).find(factory, meter);
    return found ? records::NumberStateName(found->state) : QStringLiteral("none");
}

}  // namespace qm::test
