#pragma once
// Turns what a meter link reports into records: one row per exchange (reply decoded, timeout,
// port lost, write failed) and one per frame the meter sent without a command asking for it.
// The link tells what each command told the meter, as values, and tells the recorder of each
// event before it shows the event to anyone: a row is handed on before its lines are shown.
// The window and quillmere-cli hand the rows on: to the writer thread, or straight to the store.
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "protocol/Inputs.h"
#include "records/ExchangeRecord.h"
#include "serial/MeterLink.h"

namespace qm::records {

class ExchangeRecorder : public QObject, private LinkJournal {
    Q_OBJECT

  public:
    using Sink = std::function<void(const ExchangeRecord&)>;

    // Rows go to `sink` as each exchange ends. The recorder is the link's journal until it
    // is destroyed.
    ExchangeRecorder(MeterLink& link, Sink sink, QObject* parent = nullptr);
    ~ExchangeRecorder() override;

    // The port and its line settings ("2400 8N1") the rows name.
    void SetLine(const QString& port, const QString& line);

  private:
    void Sent(const SentFrame& sent) override;
    void WriteFailed(const SentFrame& sent) override;
    void Decoded(const Reply& reply, bool answered) override;
    void Unawaited(const Reply& reply) override;
    void TimedOut() override;
    void Lost() override;

    // Ends every exchange under way with `outcome`.
    void EndAll(Outcome outcome);
    void Answer(const Reply& reply);
    ExchangeRecord Stamped() const;
    ExchangeRecord SentRecord(const SentFrame& sent) const;

    struct Pending {
        Command command;
        ExchangeRecord record;
    };
    // The exchanges of the reply period under way, in the order sent: the window lets the
    // operator send while a reply is awaited. Each ends with its own reply, else with the
    // period.
    std::vector<Pending> pending_;
    MeterLink& link_;
    Sink sink_;
    QString port_;
    QString line_;
};

}  // namespace qm::records
