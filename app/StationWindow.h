#pragma once
// The production line's window: the run's settings, 开始/停止 (F5/Esc), the current meter's
// steps as they run, a result banner readable from afar, the counters of the run and of the
// day, and the run's last meters from the records. The run itself is the station's state
// machine (station/); this class only shows its values and hands it the operator's input.
#include <QCommandLineParser>
#include <QDateTime>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "records/durable/HeldUntilDurable.h"
#include "records/production/MeterResults.h"
#include "station/Station.h"

class QSettings;

namespace Ui {
class StationWindow;
}

namespace qm {
class MeterLink;
namespace labels {
class MeterLabels;
struct LabelOutcome;
}  // namespace labels
namespace records {
class CommitThread;
class ExchangeRecorder;
struct Location;
class MeterNumbers;
class RecordStore;
class RecordsThread;
}  // namespace records
}  // namespace qm

class StationWindow : public QWidget {
    Q_OBJECT

  public:
    explicit StationWindow(QWidget* parent = nullptr);
    ~StationWindow() override;

    // The options `quillmere --station` takes, as quillmere-cli produce names them.
    // `withRecords`: also --records (a program that has its own leaves it out).
    static void AddOptions(QCommandLineParser& parser, bool withRecords = true);
    // Presets the fields from the options that are set (over what was remembered); "" or
    // a message naming the option that is refused.
    QString Preset(const QCommandLineParser& parser);

    // 开始: reads the fields, opens the records and the port, and starts the run. "" or why
    // it did not start (also shown in the window).
    QString Start();
    // 停止: the exchange under way comes to its end first.
    void Stop();
    // From 开始 until the run has ended, its port closed and its last values shown.
    bool running() const { return station_ != nullptr || ending_; }

    const qm::station::Station* station() const { return station_.get(); }
    // 记录…: the records window on the records this station uses; null when they cannot be
    // opened (the reason is shown).
    QWidget* OpenRecordsWindow();
    QString bannerText() const;

  signals:
    // The run has ended and the port is closed again.
    void runEnded();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void LoadSettings();
    void SaveSettings() const;
    void SetRunning(bool on);
    void SetBanner(const QString& text, const QColor& color);
    void ShowStatus(const QString& text, bool error = false);
    // The next number the records would allocate, into the field (off the window's thread);
    // then `then`.
    void RefreshNext(std::function<void()> then = {});
    // The counters and the last meters, read off the window's thread.
    void RefreshRecords();
    void ShowLast(const QList<qm::records::MeterResultRow>& rows);
    // The run goes on after its range was reserved (or without one): "" or why it did not
    // start.
    QString Launch(bool announced);
    // A run that has not started is taken down; `announced`: 开始 has already returned.
    QString AbortStart(const QString& why, bool announced);
    // The ranges of runs that are over and could not be released yet are released.
    void ReleaseRanges();
    void OnMeterStarted(const qm::station::MeterStart& meter);
    void OnStepStarted(const qm::station::StepStart& step);
    void OnStepEnded(const qm::station::StepEnd& step);
    void OnMeterEnded(const qm::station::MeterResult& result);
    void OnFinished(const qm::station::RunEnd& end);
    // Runs `next` once the writer has ended every row handed to it (from the event loop).
    void WhenWriterIdle(std::function<void()> next);
    // The run's end once its writer is idle: `text` says how it ended.
    void EndRun(const QString& text, const qm::station::RunEnd& end, bool abandon);
    void OnScan();
    // The steps in order, one row each (the step, its value); as --steps takes them.
    void SetSteps(const QString& list);
    QString StepsListText() const;
    void InsertStep(int row, qm::Command command, const QString& value);
    void AddStep();
    void MoveStep(int by);
    void OnLabelDone(const qm::labels::LabelOutcome& outcome);
    void ChooseReprint();
    QString OpenRecords();
    // --records, else QUILLMERE_RECORDS, else the default file.
    qm::records::Location RecordsLocation() const;
    // The run's writer of rows, on a connection of its own.
    // "" or why the records cannot be written.
    QString OpenCommits();
    // Shows `show` once the exchange row handed to the writer last has ended (at once when
    // none waits); `recorded`: that row is durable.
    void ShowDurable(std::function<void(bool recorded)> show);
    // Row `seq` has ended ("" or why it was not written): what waited for it is shown.
    void OnCommitted(qint64 seq, const QString& error);
    // Every row handed over has ended (the station has waited for them): what waited is shown
    // now, that for a row given up as not recorded.
    void ShowSettled();
    // The rows not yet taken up by the writer are given up.
    void Abandon();
    // Some row of this run could not be written (not counting those given up).
    bool WriterFailing() const;
    // The writer ends with the run: rows not yet taken up are given up when `abandon`; rows
    // held in a server's local spool are sent if it answers. "" or how many are still held.
    QString EndCommits(bool abandon);

    std::unique_ptr<Ui::StationWindow> ui;
    QString recordsOption_;  // --records, else QUILLMERE_RECORDS, else the default file
    int timeoutMs_ = 0;      // --timeout-ms; 0: the link's own
    std::optional<qint64> count_;
    QString nextHint_;  // the next number the records would allocate, as shown
    QString pendingScan_;
    QString reservedRun_;     // the run whose --first-meter range is reserved
    QStringList unreleased_;  // runs over whose ranges could not be released yet
    QString runId_;           // the last run's, and its station's name: the records' reads
    QString stationName_;
    bool ending_ = false;  // the run has ended; its last values are being read
    QDateTime runStart_;
    QList<qm::records::MeterResultRow> lastRows_;  // as the last-meters table shows them
    qm::records::MeterResultRow lastPass_;         // the meter 补打 prints when none is chosen

    // Labels: kept in the station's settings, noted in its records.
    std::unique_ptr<QSettings> labelStore_;
    std::unique_ptr<qm::labels::MeterLabels> labels_;

    std::unique_ptr<qm::records::RecordStore> store_;
    std::unique_ptr<qm::records::MeterNumbers> numbers_;
    std::unique_ptr<qm::records::MeterResults> results_;
    // The same records on a connection of a thread of their own: what could wait on a lock
    // or a server (allocations, reservations, the counters and lists) goes there, so that the
    // window keeps painting and answers 停止 at once.
    std::unique_ptr<qm::records::RecordsThread> recordsThread_;
    // The run's rows (exchanges, numbers' states, results) are committed on a thread of their
    // own (a connection of its own; a server's rows kept in its local spool while it does not
    // answer) while the link goes on; a run has its own writer.
    std::unique_ptr<qm::records::CommitThread> commits_;
    qm::records::HeldUntilDurable held_;  // the steps shown once their rows are durable
    qint64 givenUp_ = 0;                  // rows of the writer's failed count that were given up
    bool stopping_ = false;  // 停止 was asked: rows behind a writer that fails are given up
    std::function<void()> afterWriter_;  // waits for the writer to end its rows
    std::unique_ptr<qm::MeterLink> link_;
    std::unique_ptr<qm::records::ExchangeRecorder> recorder_;
    std::unique_ptr<qm::station::Station> station_;
};
