/*
 * Connects the exchange records of one run to a record store. Open resolves the store and marks
 * whether records are wanted, and Attach must come after it, because it installs a recorder on the
 * link only when Open set keep_. The recorder then hands each exchange to Write. Write counts
 * every row it could not store and reports only the first store error through Unavailable. Finish
 * prints the count of rows that were not written.
 */
#include "cli/RunRecords.h"

#include "cli/Cli.h"
#include "serial/MeterLink.h"

namespace qm::cli {

RunRecords::~RunRecords() {
    // The recorder goes before the store it writes to.
    recorder_.reset();
}

QString RunRecords::Open(const records::Location& location) {
    using Kind = records::Location::Kind;
    if (location.kind == Kind::Off) return {};
    keep_ = true;
    // keep_ is already true for an invalid location or a failed open. Recording still runs, so
    // every row ends up counted as lost by Write. The returned errors are redacted.
    if (location.kind == Kind::Invalid) return records::RedactedUrl(location.error);
    QString error;
    store_ = records::RecordStore::open(location, &error);
    if (!store_) return records::RedactedUrl(error);
    return {};
}

void RunRecords::Attach(MeterLink& link) {
    if (!keep_) return;
    recorder_ = std::make_unique<records::ExchangeRecorder>(
        link, [this](const records::ExchangeRecord& row) { Write(row); });
}

void RunRecords::SetLine(const LineSettings& settings) {
    if (recorder_) recorder_->SetLine(settings.portPath, LineSettingsText(settings));
}

void RunRecords::Unavailable(const QString& reason) {
    if (told_) return;
    told_ = true;
    err_ << kProgram
         << ": records are not being kept: " << records::RedactedUrl(reason).toStdString() << '\n';
    err_.flush();
}

// Without a store, rows are only counted and nothing is printed. With a store, only the first
// write error is printed, because told_ stops any repeats.
void RunRecords::Write(const records::ExchangeRecord& row) {
    if (!store_) {
        ++lost_;
        return;
    }
    const QString error = store_->write(row);
    if (error.isEmpty()) return;
    ++lost_;
    Unavailable(error);
}

void RunRecords::Finish() {
    if (lost_ == 0) return;
    err_ << kProgram << ": " << lost_ << " exchange records were not written\n";
    err_.flush();
}

records::Location RecordsLocation(const QString& option, bool noRecords) {
    return records::ResolveLocation(option, noRecords,
                                    qEnvironmentVariable(records::kRecordsVariable));
}

}  // namespace qm::cli
