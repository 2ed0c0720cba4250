/*
 * Each show callback is queued behind the last row handed over. committed() moves the durable mark
 * forward and releases the queue in order, and settled() flushes what remains as not recorded.
 */
#include "records/durable/HeldUntilDurable.h"

#include <algorithm>

namespace qm::records {

void HeldUntilDurable::show(Show show) {
    if (handedOver_ <= durable_) return show(true);
    held_.emplace_back(handedOver_, std::move(show));
}

void HeldUntilDurable::committed(qint64 seq, const QString& error) {
    durable_ = std::max(durable_, seq);
    while (!held_.empty() && held_.front().first <= durable_) {
        auto [waited, show] = std::move(held_.front());
        held_.pop_front();
        // A callback that waited for an earlier seq gets false, because that row was passed over
        // without a word.
        show(waited == seq && error.isEmpty());
    }
}

void HeldUntilDurable::settled() {
    while (!held_.empty()) {
        const Show show = std::move(held_.front().second);
        held_.pop_front();
        show(false);
    }
}

void HeldUntilDurable::clear() {
    handedOver_ = durable_ = -1;
    held_.clear();
}

}  // namespace qm::records
