#pragma once
// Turns what a meter link reports into records: one row per exchange (reply decoded, timeout,
// port lost, write failed) and one per frame the meter sent without a command. What was sent
// is read from the frame as it went out, so the records say what the meter was told. The
// window and quillmere-cli hand the rows on: to the writer thread, or straight to the store.
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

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

    // Rows go to `sink` as each exchange ends. Made before anyone else listens to the link,
    // a row is handed on before the reply's lines are shown.
    ExchangeRecorder(MeterLink& link, Sink sink, QObject* parent = nullptr);

    // The port and its line settings ("2400 8N1") the rows name.
    void SetLine(const QString& port, const QString& line);

  private:
    void OnSent(const QByteArray& frame);
    void OnDecoded(const Reply& reply);
    void OnUnawaited(const Reply& reply);
    void End(Outcome outcome, const Reply* reply);
    ExchangeRecord Stamped() const;

    struct Pending {
        Command command;
        ExchangeRecord record;
    };
    // The exchanges of the reply period under way: the window lets the operator send while
    // a reply is awaited, and the period's end ends them all.
    std::vector<Pending> pending_;
    Sink sink_;
    QString port_;
    QString line_;
};

}  // namespace qm::records
