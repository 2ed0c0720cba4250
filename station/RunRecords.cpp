#include "station/RunRecords.h"

#include <QCoreApplication>
#include <utility>

#include "serial/MeterLink.h"

namespace qm::station {

RunRecords::~RunRecords() {
    // The recorder goes before the store it writes to.
    recorder_.reset();
    commit_.reset();
    failedOpen_.reset();
}

void RunRecords::Begin(const records::Location& location) {
    using Kind = records::Location::Kind;
    const bool aside = !withStore_ && location.kind != Kind::Off && location.kind != Kind::Invalid;
    if (!aside) {
        openError_ = Open(location);
        return;
    }
    keep_ = true;
    openError_ = StartAside(location);
    opening_ = openError_.isEmpty();
    // The run goes on while the records open; what it shows waits for the open, so that a
    // store that cannot be opened is told before any exchange line.
    if (opening_ && hold_) hold_(0);
}

void RunRecords::Ready() {
    if (opening_) {
        const QString why = commit_->waitOpened();
        // Told in order with the rows committed since; told here if that notice is late.
        QCoreApplication::sendPostedEvents(commit_.get(), QEvent::MetaCall);
        if (opening_) Opened(why);
    }
    if (!openError_.isEmpty()) Unavailable(std::exchange(openError_, {}));
}

void RunRecords::Opened(const QString& why) {
    if (!std::exchange(opening_, false)) return;
    if (why.isEmpty()) {
        SaySentAtStart(commit_->sentAtStart());
        if (shown_) shown_(0);
        return;
    }
    // The rows handed over meanwhile are lost; their lines come after the message.
    const qint64 handed = commit_->submitted();
    failedOpen_ = std::move(commit_);
    Unavailable(records::RedactedUrl(why));
    lost_ += int(handed);
    if (shown_) shown_(handed);
}

QString RunRecords::Open(const records::Location& location) {
    using Kind = records::Location::Kind;
    if (location.kind == Kind::Off) return {};
    keep_ = true;
    if (location.kind == Kind::Invalid) return records::RedactedUrl(location.error);
    if (QString why = StartAside(location); !why.isEmpty()) return why;
    if (QString why = FinishAside(); !why.isEmpty()) return why;
    // The rest (numbers) is asked here, on a connection of its own.
    if (!withStore_) return {};
    QString error;
    store_ = records::RecordStore::open(location, &error);
    return store_ ? QString() : records::RedactedUrl(error);
}

QString RunRecords::StartAside(const records::Location& location) {
    commit_ = std::make_unique<records::CommitThread>();
    records::CommitThread* commit = commit_.get();
    // Told on this thread, in the order the writer's thread made them.
    QObject::connect(commit, &records::CommitThread::committed, commit,
                     [this](qint64 seq, const QString& why) {
                         if (!why.isEmpty()) Unavailable(why);
                         if (shown_) shown_(seq);
                     });
    QObject::connect(
        commit, &records::CommitThread::serverAway, commit,
        [this, commit](const QString& reason) { SayAway(reason, commit->spoolPath()); });
    QObject::connect(commit, &records::CommitThread::serverBack, commit,
                     [this](int sent) { SayBack(sent); });
    // A run's records may be locked by another program: a row waits for them only
    // briefly (as the window's writer does), so that a stop is not held up by the lock.
    records::StoreOptions options;
    if (withStore_) options.busyTimeoutMs = 1000;
    if (QString why = commit_->start(location, options); !why.isEmpty()) {
        commit_.reset();
        return records::RedactedUrl(why);
    }
    return {};
}

QString RunRecords::FinishAside() {
    if (QString why = commit_->waitOpened(); !why.isEmpty()) {
        commit_.reset();
        return records::RedactedUrl(why);
    }
    QCoreApplication::sendPostedEvents(commit_.get(), QEvent::MetaCall);
    SaySentAtStart(commit_->sentAtStart());
    return {};
}

void RunRecords::SayAway(const QString& reason, const QString& spoolPath) {
    Tell(QStringLiteral("records server unavailable: %1; rows are kept locally in %2 and sent "
                        "when it answers")
             .arg(records::RedactedUrl(reason), spoolPath));
}

void RunRecords::SayBack(int sent) {
    Tell(QStringLiteral("records server answers again; %1 rows kept locally were sent to it")
             .arg(sent));
}

void RunRecords::SaySentAtStart(int sent) {
    // Rows an earlier run kept locally went first.
    if (sent > 0)
        Tell(QStringLiteral("%1 rows kept locally by an earlier run were sent to the records "
                            "server")
                 .arg(sent));
}

void RunRecords::CommitAside(std::function<void(qint64)> hold, std::function<void(qint64)> durable,
                             bool withStore) {
    withStore_ = withStore;
    hold_ = std::move(hold);
    shown_ = std::move(durable);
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
    Tell(QStringLiteral("records are not being kept: ") + records::RedactedUrl(reason));
}

void RunRecords::Tell(const QString& text) {
    if (say_) say_(text);
}

void RunRecords::Write(const records::ExchangeRecord& row) {
    if (commit_) {
        const qint64 seq = commit_->submit(row);
        if (hold_) hold_(seq);
        return;
    }
    ++lost_;
}

void RunRecords::Abandon() {
    if (commit_) commit_->abandon();
}

void RunRecords::Settle() {
    if (!commit_) return;
    // Every row ends before the run does; what waited for them is shown.
    commit_->drain();
    QCoreApplication::sendPostedEvents(commit_.get(), QEvent::MetaCall);
    if (shown_) shown_(commit_->done());
}

void RunRecords::Finish() {
    Ready();
    Settle();
    // The spool is sent before the run ends, when the server answers.
    if (commit_ && commit_->held() > 0) {
        const bool sent = commit_->flush();
        QCoreApplication::sendPostedEvents(commit_.get(), QEvent::MetaCall);
        if (!sent) SayHeld(commit_->held(), commit_->spoolPath());
    }
    const qint64 lost = this->lost();
    if (lost == 0) return;
    Tell(QStringLiteral("%1 exchange records were not written").arg(lost));
}

void RunRecords::SayHeld(int held, const QString& spoolPath) {
    Tell(QStringLiteral("%1 rows are held locally in %2 until the records server answers; the "
                        "next run sends them")
             .arg(held)
             .arg(spoolPath));
}

records::Location RecordsLocation(const QString& option, bool noRecords) {
    return records::ResolveLocation(option, noRecords,
                                    qEnvironmentVariable(records::kRecordsVariable));
}

}  // namespace qm::station
