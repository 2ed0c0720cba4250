#pragma once
// Turns what a meter link reports into records: one row per exchange (reply decoded, timeout,
// port lost, write failed) and one per frame the meter sent without a command. The window
// and quillmere-cli hand the rows on: to the writer thread, or straight to the store.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/Inputs.h"
#include "records/ExchangeRecord.h"

namespace qm {
class MeterLink;
struct Reply;
}  // namespace qm

namespace qm::records {

class ExchangeRecorder : public QObject {
    Q_OBJECT

  public:
    using Sink = std::function<void(const ExchangeRecord&)>;

    // Rows go to `sink` as each exchange ends. Connect this before anyone who shows the
    // exchange, so that a row is handed on before the reply's lines are printed.
    ExchangeRecorder(MeterLink& link, Sink sink, QObject* parent = nullptr);

    // The port and its line settings ("2400 8N1") the rows name.
    void SetLine(const QString& port, const QString& line);

    // A command is about to be sent with these (prepared) inputs; `clock` is the time a clock
    // command carries. The exchange ends with the link's next reply, timeout or loss.
    void Begin(Command command, const CommandInputs& inputs, const LocalTime& clock = {});
    // The command could not be written: its exchange ends as failed.
    void WriteFailed();

  private:
    void OnSent(const QByteArray& frame);
    void OnDecoded(const Reply& reply);
    void OnUnawaited(const Reply& reply);
    void End(Outcome outcome, const Reply* reply);
    ExchangeRecord Stamped() const;

    Sink sink_;
    QString port_;
    QString line_;
    struct Pending {
        Command command;
        CommandInputs inputs;  // what it was sent with
        ExchangeRecord record;
    };
    // The exchanges of the reply period under way: the window lets the operator send while
    // a reply is awaited, and the period's end ends them all.
    std::vector<Pending> pending_;
};

}  // namespace qm::records
