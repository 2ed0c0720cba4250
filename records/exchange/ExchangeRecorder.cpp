/*
 * Keeps one pending row per command sent, acting as the link's journal, and turns later link
 * events into finished rows for the sink. Sent and WriteFailed push a row built from the command's
 * values. An answered reply closes the earliest pending row of the same command as Ok. A timeout,
 * a lost port or a failed write ends every pending row at once with that outcome. Unawaited
 * replies and unknown frames become rows of their own and leave the pending rows alone. Every
 * finished row takes the time it ended before it reaches the sink.
 */
#include "records/exchange/ExchangeRecorder.h"

#include <algorithm>

#include "protocol/Commands.h"
#include "protocol/Reply.h"
#include "records/exchange/ReplyValues.h"

namespace qm::records {

namespace {

QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString Trimmed(const std::string& frameText) {
    return QString::fromStdString(frameText).trimmed();
}

}  // namespace

ExchangeRecorder::ExchangeRecorder(MeterLink& link, Sink sink, QObject* parent)
    : QObject(parent), link_(link), sink_(std::move(sink)) {
    // Paired with the reset to null in the destructor, so the link holds this recorder only while
    // it exists.
    link_.setJournal(this);
}

ExchangeRecorder::~ExchangeRecorder() {
    link_.setJournal(nullptr);
}

void ExchangeRecorder::SetLine(const QString& port, const QString& line) {
    port_ = port;
    line_ = line;
}

// Each row starts from NewRecord's fields, with the port and line of the last SetLine; before any
// SetLine, both are empty.
ExchangeRecord ExchangeRecorder::Stamped() const {
    ExchangeRecord r = NewRecord();
    r.port = port_;
    r.line = line_;
    return r;
}

// What the command told the meter, as the link reports it.
ExchangeRecord ExchangeRecorder::SentRecord(const SentFrame& sent) const {
    ExchangeRecord r = Stamped();
    const CommandValues& v = sent.values;
    r.command = Q(Info(sent.command).cliName);
    r.sentHex = QString::fromLatin1(sent.bytes.toHex(' ').toUpper());
    if (v.address) {
        r.factory = Q(v.address->factory);
        r.meter = Q(v.address->meter);
    }
    if (v.newAddress) {
        r.newFactory = Q(v.newAddress->factory);
        r.newMeter = Q(v.newAddress->meter);
    }
    if (v.baseReading)
        r.baseReading = QStringLiteral("%1").arg(*v.baseReading, 9, 10, QLatin1Char('0'));
    if (v.purchaseCount) r.purchaseCount = QString::number(*v.purchaseCount);
    if (v.purchaseAmount) r.purchaseAmount = QString::number(*v.purchaseAmount);
    if (v.valveOpen) r.valve = *v.valveOpen ? QStringLiteral("open") : QStringLiteral("close");
    if (v.clock) r.clock = Q(*v.clock);
    return r;
}

void ExchangeRecorder::Sent(const SentFrame& sent) {
    pending_.push_back({sent.command, SentRecord(sent)});
}

void ExchangeRecorder::WriteFailed(const SentFrame& sent) {
    // The failed write closed the port: it ends the exchanges under way too.
    pending_.push_back({sent.command, SentRecord(sent)});
    // The failed command's own row, pushed just above, ends as Failed together with the rows
    // already pending.
    EndAll(Outcome::Failed);
}

void ExchangeRecorder::Decoded(const Reply& reply, bool answered) {
    if (answered) {
        Answer(reply);
        return;
    }
    // An echo is the line's copy of the command, recorded with it; a reply to no awaited
    // command and an unknown frame are the meter's own word.
    if (reply.kind == FrameKind::Reply || reply.kind == FrameKind::Unknown) Unawaited(reply);
}

void ExchangeRecorder::Unawaited(const Reply& reply) {
    // Also reached directly as a journal override, so the kind test is repeated here; echoes
    // produce no row.
    if (reply.kind != FrameKind::Reply && reply.kind != FrameKind::Unknown) return;
    ExchangeRecord r = Stamped();
    r.outcome = Outcome::Unsolicited;
    r.replyHex = Trimmed(reply.frameText);
    // A reply that names no command contributes no values, only its frame text.
    if (reply.command) r.reply = ReplyValues(reply, {});
    // ReplyValues was given an empty check here, so any verified value it wrote says nothing and
    // is removed.
    r.reply.remove(QStringLiteral("verified"));
    sink_(r);
}

void ExchangeRecorder::Answer(const Reply& reply) {
    // The reply answers the earliest exchange of the command it names, as the link matched it.
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [&](const Pending& p) { return p.command == reply.command; });
    // A reply whose command has no pending row produces no row at all.
    if (it == pending_.end()) return;
    ExchangeRecord r = it->record;
    pending_.erase(it);
    // The row keeps the values sent, but its time becomes the time of the answer.
    const ExchangeRecord now = NewRecord();
    r.timeUtc = now.timeUtc;
    r.timeLocal = now.timeLocal;
    r.outcome = Outcome::Ok;
    RechargeCheck check;
    if (reply.recharge) {
        // The meter's purchase against the one the command carried.
        check = CheckRecharge(*reply.recharge, r.purchaseCount.toStdString(),
                              r.purchaseAmount.toStdString());
        // verified is set only for a recharge reply, and is true only when the check verified and
        // reported no error.
        r.verified = check.verified && check.error.empty();
    }
    r.reply = ReplyValues(reply, check);
    // command and verified have fields of their own in the row, so they are dropped from the reply
    // object.
    r.reply.remove(QStringLiteral("command"));
    r.reply.remove(QStringLiteral("verified"));
    r.replyHex = Trimmed(reply.frameText);
    sink_(r);
}

void ExchangeRecorder::TimedOut() {
    EndAll(Outcome::Timeout);
}

void ExchangeRecorder::Lost() {
    EndAll(Outcome::Lost);
}

void ExchangeRecorder::EndAll(Outcome outcome) {
    std::vector<Pending> ended;
    // Swapping empties pending_ before any row reaches the sink, and every ended row shares one
    // end time.
    ended.swap(pending_);
    const ExchangeRecord now = NewRecord();
    for (Pending& p : ended) {
        p.record.timeUtc = now.timeUtc;
        p.record.timeLocal = now.timeLocal;
        p.record.outcome = outcome;
        sink_(p.record);
    }
}

}  // namespace qm::records
