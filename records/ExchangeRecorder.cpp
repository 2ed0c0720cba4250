#include "records/ExchangeRecorder.h"

#include <span>

#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/Recharge.h"
#include "protocol/Reply.h"
#include "protocol/Text.h"
#include "records/ReplyValues.h"
#include "serial/MeterLink.h"

namespace qm::records {

namespace {

QString Hex(std::span<const std::uint8_t> bytes) {
    return QString::fromStdString(HexWithBlanks(bytes.data(), bytes.size())).trimmed();
}

// Two decimal digits per byte, most significant byte first.
QString Digits(std::span<const std::uint8_t> bytes) {
    QString text;
    for (const std::uint8_t b : bytes) text += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    return text.toUpper();
}

QString AddressText(std::span<const std::uint8_t> a) {
    return QString::fromStdString(qm::AddressText(a.first<7>()));
}

std::uint32_t Number(std::span<const std::uint8_t> bytes) {
    std::uint32_t v = 0;
    for (const std::uint8_t b : bytes) v = (v << 8) | b;
    return v;
}

// A command frame as it went out: which command, where to and with what.
bool ReadSent(std::span<const std::uint8_t> frame, Command& command, ExchangeRecord& r) {
    const Reply echo = Decode(frame);
    if (echo.kind != FrameKind::Echo || !echo.command) return false;
    command = *echo.command;
    r.command =
        QString::fromLatin1(Info(command).cliName.data(), qsizetype(Info(command).cliName.size()));
    r.sentHex = Hex(frame);
    const auto address = frame.subspan(kPosA0, 7);
    if (frame[kPosT] != kBroadcast) {
        const QString text = AddressText(address);
        r.factory = text.left(6);
        r.meter = text.mid(6);
    }
    const auto data = frame.subspan(kPosData, frame.size() - kPosData - 2);
    switch (command) {
        case Command::WriteAddress:
            if (data.size() < 7) break;
            r.newFactory = AddressText(data.first(7)).left(6);
            r.newMeter = AddressText(data.first(7)).mid(6);
            break;
        case Command::BaseReading:
            if (data.size() < 4) break;
            r.baseReading =
                QStringLiteral("%1").arg(Number(data.first(4)), 9, 10, QLatin1Char('0'));
            break;
        case Command::Recharge: {
            if (data.size() < 5) break;
            RechargeData scrambled;
            std::copy_n(data.begin(), 5, scrambled.begin());
            AddressBytes a;
            std::copy_n(address.begin(), 7, a.begin());
            const RechargeValues sent = UnscrambleRecharge(a, scrambled);
            r.purchaseCount = QString::number(sent.count);
            r.purchaseAmount = QString::number(sent.amount);
            break;
        }
        case Command::Valve:
            if (data.empty()) break;
            r.valve = data[0] == 0x55 ? QStringLiteral("open") : QStringLiteral("close");
            break;
        case Command::Clock: {
            if (data.size() < 6) break;
            const QString d = Digits(data.first(6));
            r.clock = QStringLiteral("20%1-%2-%3 %4:%5:%6")
                          .arg(d.mid(0, 2), d.mid(2, 2), d.mid(4, 2), d.mid(6, 2), d.mid(8, 2),
                               d.mid(10, 2));
            break;
        }
        default:
            break;
    }
    return true;
}

std::span<const std::uint8_t> Bytes(const QByteArray& frame) {
    return {reinterpret_cast<const std::uint8_t*>(frame.constData()), std::size_t(frame.size())};
}

}  // namespace

ExchangeRecorder::ExchangeRecorder(MeterLink& link, Sink sink, QObject* parent)
    : QObject(parent), sink_(std::move(sink)) {
    connect(&link, &MeterLink::frameSent, this,
            [this](std::string_view, const QByteArray& frame) { OnSent(frame); });
    connect(&link, &MeterLink::writeFailed, this, [this](const QByteArray& frame) {
        OnSent(frame);
        End(Outcome::Failed, nullptr);
    });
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

void ExchangeRecorder::OnSent(const QByteArray& frame) {
    Pending p{Command::ReadAddress, Stamped()};
    if (ReadSent(Bytes(frame), p.command, p.record)) pending_.push_back(p);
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
    r.replyHex = QString::fromStdString(reply.frameText).trimmed();
    if (reply.command) r.reply = ReplyValues(reply, {});
    r.reply.remove(QStringLiteral("verified"));
    sink_(r);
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
                // The meter's purchase against the one the command carried.
                check = CheckRecharge(*reply->recharge, r.purchaseCount.toStdString(),
                                      r.purchaseAmount.toStdString());
                r.verified = check.verified && check.error.empty();
            }
            r.reply = ReplyValues(*reply, check);
            r.reply.remove(QStringLiteral("command"));
            r.reply.remove(QStringLiteral("verified"));
            r.replyHex = QString::fromStdString(reply->frameText).trimmed();
        }
        sink_(r);
    }
}

}  // namespace qm::records
