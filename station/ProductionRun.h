#pragma once
// One production run and everything it needs, built from its settings: the link, the records
// that watch it (each exchange's row committed beside the link, the meter numbers and the
// results), the reservation of a typed range, the station's state machine, the label hook,
// and the run's end with what it still holds. The faces (quillmere-cli produce, the station
// window) turn its values into lines or widgets and choose what its end means to them; none
// opens a writer, a numbers connection or a database of its own.
//
// The members are made in the order they depend on one another and taken down in reverse: the
// records go before the link they watch, the station before the numbers and the link it works
// on, the label hook before the numbers it notes in.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "labels/MeterLabels.h"
#include "records/durable/HeldUntilDurable.h"
#include "serial/MeterLink.h"
#include "station/RunRecords.h"
#include "station/Station.h"

namespace qm::records {
class MeterNumbers;
class MeterResults;
}  // namespace qm::records

namespace qm::station {

class ProductionRun : public QObject {
    Q_OBJECT

  public:
    explicit ProductionRun(const RunSettings& settings, QObject* parent = nullptr);
    // A range still reserved is released (a run that never started, or did not finish()).
    ~ProductionRun() override;

    // Opens the records at settings().records: the exchanges' rows are committed beside the
    // link, numbers and results are asked on a connection of this thread. "" or why not (no
    // password in it). Builds the station: station() is there once this has succeeded.
    QString openRecords();
    // While `cancelled` holds, a wait for another station's lock on the numbers ends at once
    // (the run then stops as for stop()).
    void setCancelWaits(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
    // A typed first number (settings().first): the run's range is reserved before the port
    // opens, and what the run does not use of it is free again when it ends. "" or why not.
    QString reserve();
    MeterLink::OpenResult openPort();
    // Starts the station: "" or why not.
    QString start();
    void stop();
    QString scanNumber(const QString& text);
    void numbersEnded();
    // Closes the port; whether it was open.
    bool closePort();

    // Once the station has finished: every row handed over ends, and what waited for them is
    // shown. `abandon`: the rows not yet being committed are given up (a stopped run).
    void settle(bool abandon);
    // The run's last step: the rows and the local spool (what is still held is said), the
    // rows lost counted, the port closed, the range it did not use released.
    void finish();

    const RunSettings& settings() const { return settings_; }
    Station& station() { return *station_; }
    const Station& station() const { return *station_; }
    const MeterLink& link() const { return link_; }
    labels::MeterLabels& labels() { return labels_; }

  signals:
    // A step's end, shown once its exchange's row is durable (`recorded`: it was written).
    void stepShown(const qm::station::StepEnd& step, bool recorded);
    // A meter's result, shown once its rows are durable; its label comes after it.
    void meterShown(const qm::station::MeterResult& result);
    void labelDone(const qm::labels::LabelOutcome& outcome);
    // What the records say for the operator: not being kept, a server away and back, rows
    // held locally or lost.
    void recordsNote(const QString& text);
    // The run will send nothing more; the port is closed (`portWasOpen`: by this end).
    void ending(const qm::station::RunEnd& end, bool portWasOpen);

  private:
    void EndReservation();

    RunSettings settings_;
    std::function<bool()> cancelled_;
    bool reserved_ = false;
    records::HeldUntilDurable held_;
    MeterLink link_;
    RunRecords records_;
    std::unique_ptr<records::MeterNumbers> numbers_;
    std::unique_ptr<records::MeterResults> results_;
    std::unique_ptr<Station> station_;
    labels::MeterLabels labels_;
};

}  // namespace qm::station
