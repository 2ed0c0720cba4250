#include "records/ExchangeRecorder.h"

#include "protocol/Frame.h"
#include "protocol/Reply.h"
#include "protocol/Text.h"
#include "records/ReplyValues.h"
#include "serial/MeterLink.h"

namespace qm::records {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QString Hex(const QByteArray& bytes) {
    return Q(HexWithBlanks(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                           std::size_t(bytes.size())))
        .trimmed();
}

QString ClockText(const LocalTime& t) {
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(t.year, 4, 10, QLatin1Char('0'))
        .arg(t.month, 2, 10, QLatin1Char('0'))
        .arg(t.day, 2, 10, QLatin1Char('0'))
        .arg(t.hour, 2, 10, QLatin1Char('0'))
        .arg(t.minute, 2, 10, QLatin1Char('0'))
        .arg(t.second, 2, 10, QLatin1Char('0'));
}

}  // namespace

ExchangeRecorder::ExchangeRecorder(MeterLink& link, Sink sink, QObject* parent)
    : QObject(parent), sink_(std::move(sink)) {
    connect(&link, &MeterLink::frameSent, this,
            [this](std::string_view, const QByteArray& frame) { OnSent(frame); });
    connect(&link, &MeterLink::frameDecoded, this, &ExchangeRecorder::OnDecoded);
    connect(&link, &MeterLink::frameUnawaited, this, &ExchangeRecorder::OnUnawaited);
    connect(&link, &MeterLink::timedOut, this, [this] { End(Outcome::Timeout, nullptr); });
    connect(&link, &MeterLink::portLost, this, [this] { End(Outcome::Lost, nullptr); });
}

void ExchangeRecorder::SetLine(const QString& port, const QString& line) {
    port_ = port;
    line_ = line;
}

ExchangeRecord ExchangeRecorder::Stamped() const {
    ExchangeRecord r = NewRecord();
    r.port = port_;
    r.line = line_;
    return r;
}

void ExchangeRecorder::Begin(Command command, const CommandInputs& inputs, const LocalTime& clock) {
    const CommandInfo& info = Info(command);
    ExchangeRecord r = Stamped();
    r.command = Q(std::string(info.cliName));
    const QString address =
        Q(ComposeMeterAddress(inputs[Input::Factory], inputs[Input::Meter]));
    if (!info.broadcast) {
        r.factory = address.left(6);
        r.meter = address.mid(6);
    }
    switch (command) {
        case Command::WriteAddress:
            r.newFactory = address.left(6);
            r.newMeter = address.mid(6);
            break;
        case Command::BaseReading:
            for (int i = 0; i < kBaseDigits; ++i) r.baseReading += Q(inputs[BaseDigit(i)]);
            break;
        case Command::Recharge:
            r.purchaseCount = Q(inputs[Input::PurchaseCount]);
            r.purchaseAmount = Q(inputs[Input::PurchaseAmount]);
            break;
        case Command::Valve:
            r.valve = inputs.valve == ValveChoice::Open ? QStringLiteral("open")
                                                        : QStringLiteral("close");
            break;
        case Command::Clock:
            r.clock = ClockText(clock);
            break;
        default:
            break;
    }
    pending_.push_back({command, inputs, r});
}

void ExchangeRecorder::OnSent(const QByteArray& frame) {
    if (!pending_.empty() && pending_.back().record.sentHex.isEmpty())
        pending_.back().record.sentHex = Hex(frame);
}

void ExchangeRecorder::OnDecoded(const Reply& reply) {
    if (reply.final()) {
        End(Outcome::Ok, &reply);
        return;
    }
    // An unknown frame while the reply is awaited is the meter's own word; an echo is the
    // line's copy of the command, recorded with it.
    if (reply.kind == FrameKind::Unknown) OnUnawaited(reply);
}

void ExchangeRecorder::OnUnawaited(const Reply& reply) {
    if (reply.kind != FrameKind::Reply && reply.kind != FrameKind::Unknown) return;
    ExchangeRecord r = Stamped();
    r.outcome = Outcome::Unsolicited;
    r.replyHex = Q(reply.frameText).trimmed();
    if (reply.command) r.reply = ReplyValues(reply, {});
    r.reply.remove(QStringLiteral("verified"));
    sink_(r);
}

void ExchangeRecorder::WriteFailed() {
    End(Outcome::Failed, nullptr);
}

void ExchangeRecorder::End(Outcome outcome, const Reply* reply) {
    std::vector<Pending> ended;
    ended.swap(pending_);
    // A reply answers the earliest exchange of the command it names, else the earliest of
    // all (the tool showed it as that command's reply); every other exchange of the period
    // ended without a reply.
    std::size_t answered = ended.size();
    for (std::size_t i = 0; reply && i < ended.size() && answered == ended.size(); ++i)
        if (reply->command == ended[i].command) answered = i;
    if (reply && answered == ended.size() && !ended.empty()) answered = 0;
    const ExchangeRecord now = NewRecord();
    for (std::size_t i = 0; i < ended.size(); ++i) {
        ExchangeRecord r = ended[i].record;
        r.timeUtc = now.timeUtc;
        r.timeLocal = now.timeLocal;
        r.outcome = outcome == Outcome::Ok && i != answered ? Outcome::Timeout : outcome;
        if (i == answered) {
            RechargeCheck check;
            if (reply->recharge) {
                check = CheckRecharge(*reply->recharge, ended[i].inputs[Input::PurchaseCount],
                                      ended[i].inputs[Input::PurchaseAmount]);
                r.verified = check.verified && check.error.empty();
            }
            r.reply = ReplyValues(*reply, check);
            r.reply.remove(QStringLiteral("command"));
            r.reply.remove(QStringLiteral("verified"));
            r.replyHex = Q(reply->frameText).trimmed();
        }
        sink_(r);
    }
}

}  // namespace qm::records
