/*
 * Flattens a decoded reply into a JSON object: first the command's name and the address, then the
 * fields of whichever reading, recharge and debug parts the reply carries. Optional numbers are
 * written only when present, as 64-bit integers, so a value the frame was too short to carry is
 * absent rather than zero.
 */
#include "records/exchange/ReplyValues.h"

#include "protocol/Commands.h"

namespace qm::records {

namespace {

QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Each present value is widened to qint64, so any integer type reaches the same JSON number
// insert.
template <typename T>
void Put(QJsonObject& o, const char* key, const std::optional<T>& v) {
    if (v) o.insert(QLatin1String(key), static_cast<qint64>(*v));
}

// Unknown breaks out to the shared return, so any value outside the named cases also reads
// "unknown".
const char* ValveName(ValveState v) {
    switch (v) {
        case ValveState::Open:
            return "open";
        case ValveState::Closed:
            return "closed";
        case ValveState::Unknown:
            break;
    }
    return "unknown";
}

}  // namespace

QJsonObject ReplyValues(const Reply& reply, const RechargeCheck& check) {
    QJsonObject o;
    if (reply.command) o.insert(QStringLiteral("command"), Q(Info(*reply.command).cliName));
    if (const auto& a = reply.address) {
        o.insert(QStringLiteral("factory"), Q(a->factory));
        o.insert(QStringLiteral("meter"), Q(a->meter));
    }
    if (const auto& r = reply.reading) {
        Put(o, "usage", r->usage);
        Put(o, "remaining", r->remaining);
        Put(o, "purchased", r->purchased);
        Put(o, "purchases", r->purchases);
        // valve, lowVoltage and magnetic are optional accessors; each key is written only when its
        // accessor yields a value.
        if (const auto valve = r->valve()) o.insert(QStringLiteral("valve"), ValveName(*valve));
        if (const auto low = r->lowVoltage()) o.insert(QStringLiteral("low_voltage"), *low);
        if (const auto magnetic = r->magnetic()) o.insert(QStringLiteral("magnetic"), *magnetic);
    }
    if (const auto& r = reply.recharge) {
        o.insert(QStringLiteral("count"), r->count);
        o.insert(QStringLiteral("amount"), static_cast<qint64>(r->amount));
        // True only when the check says verified and carries no error; a verified check with an
        // error message still gives false.
        o.insert(QStringLiteral("verified"), check.verified && check.error.empty());
    }
    if (const auto& d = reply.debug) {
        Put(o, "running_time", d->runningTime);
        Put(o, "resets", d->resets);
        Put(o, "reset_flags", d->resetFlags);
        Put(o, "calibration", d->calibration);
        Put(o, "clock_hz", d->clockHz);
        Put(o, "voltage", d->voltage);
        Put(o, "alarm_flags", d->alarmFlags);
        Put(o, "card_search_width", d->cardSearchWidth);
        Put(o, "card_reads", d->cardReads);
        Put(o, "communications", d->communications);
        if (d->clock) o.insert(QStringLiteral("clock"), Q(*d->clock));
        Put(o, "card_recharges", d->cardRecharges);
    }
    return o;
}

}  // namespace qm::records
