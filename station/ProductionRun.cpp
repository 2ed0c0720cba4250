/*
 * Wires one run together: the constructor only links the records' commit notices to held_, while
 * openRecords builds the numbers, station, results and label hook on the opened store, so start,
 * scanNumber and reserve need it to have succeeded first. The station's step and meter ends pass
 * through held_, which shows them only after their rows are committed. A meter's label is started
 * inside that same callback. A successful reserve sets reserved_, and finish or the destructor
 * then releases the range.
 */
#include "station/ProductionRun.h"

#include "records/production/MeterNumbers.h"
#include "records/production/MeterResults.h"
#include "station/LabelRecorder.h"

namespace qm::station {

ProductionRun::ProductionRun(const RunSettings& settings, QObject* parent)
    : QObject(parent),
      settings_(settings),
      records_([this](const QString& text) { emit recordsNote(text); }) {
    // A step's line and the meter's result are shown once the rows before them are durable,
    // in order.
    records_.CommitAside([this](qint64 seq) { held_.handedOver(seq); },
                         [this](qint64 seq) { held_.committed(seq); }, true);
}

ProductionRun::~ProductionRun() {
    EndReservation();
}

QString ProductionRun::openRecords() {
    if (const QString e = records_.Open(settings_.records); !e.isEmpty()) return e;
    // Open can succeed without a store; a run refuses that, since the numbers and results are
    // built on the store.
    if (!records_.store()) return QStringLiteral("a production run keeps its records");
    numbers_ = std::make_unique<records::MeterNumbers>(*records_.store());
    numbers_->setWait(records::MeterNumbers::kDefaultWaitMs,
                      [this] { return cancelled_ && cancelled_(); });
    // The records are the link's journal: a row is committed before the run goes on.
    records_.Attach(link_);
    records_.SetLine(settings_.line);
    link_.setReplyTimeoutMs(settings_.replyTimeoutMs);
    station_ = std::make_unique<Station>(link_, *numbers_, settings_);
    results_ = std::make_unique<records::MeterResults>(*records_.store());
    station_->keepResults(results_.get());
    station_->keepCommits(records_.commits());
    labels_.setRecorder(LabelRecorder(*numbers_));

    connect(station_.get(), &Station::stepEnded, this, [this](const StepEnd& step) {
        held_.show([this, step](bool recorded) { emit stepShown(step, recorded); });
    });
    // The meter's result first, then its label's: a label never changes the result.
    connect(station_.get(), &Station::meterEnded, this, [this](const MeterResult& m) {
        held_.show([this, m](bool) {
            emit meterShown(m);
            labels_.meterEnded(m.pass, m.factory, m.meter);
        });
    });
    connect(&labels_, &labels::MeterLabels::labelDone, this, &ProductionRun::labelDone);
    connect(station_.get(), &Station::ending, this, [this](const RunEnd& end) {
        // The port is closed before ending is emitted, so listeners find it already closed and
        // learn whether this end closed it.
        const bool open = closePort();
        emit ending(end, open);
    });
    return {};
}

QString ProductionRun::reserve() {
    // With no typed first number nothing is reserved and reserved_ stays false, so no release
    // follows.
    if (!settings_.first) return {};
    const QString error =
        numbers_->reserveRange(settings_.factory, *settings_.first, settings_.count.value_or(0),
                               station_->stationName(), station_->runId());
    reserved_ = error.isEmpty();
    return error;
}

MeterLink::OpenResult ProductionRun::openPort() {
    return link_.open(settings_.line);
}

QString ProductionRun::start() {
    return station_->start();
}

void ProductionRun::stop() {
    if (station_) station_->stop();
}

QString ProductionRun::scanNumber(const QString& text) {
    return station_->scanNumber(text);
}

void ProductionRun::numbersEnded() {
    station_->numbersEnded();
}

bool ProductionRun::closePort() {
    const bool open = link_.isOpen();
    link_.close();
    return open;
}

void ProductionRun::settle(bool abandon) {
    if (abandon) records_.Abandon();
    records_.Settle();
}

void ProductionRun::finish() {
    closePort();
    records_.Finish();
    EndReservation();
}

void ProductionRun::EndReservation() {
    // std::exchange clears the flag while testing it, so finish followed by the destructor
    // releases the range only once.
    if (!std::exchange(reserved_, false)) return;
    numbers_->endReservation(station_->runId());
}

}  // namespace qm::station
