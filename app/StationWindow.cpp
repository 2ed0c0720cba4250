#include "app/StationWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QRegularExpression>
#include <QSettings>
#include <QShortcut>
#include <algorithm>

#include "app/RecordsWindow.h"
#include "app/ui_StationWindow.h"
#include "forms/LabelPanel.h"
#include "forms/PortBox.h"
#include "labels/MeterLabels.h"
#include "protocol/Commands.h"
#include "records/Location.h"
#include "records/durable/CommitThread.h"
#include "records/durable/RecordsThread.h"
#include "records/exchange/ExchangeRecorder.h"
#include "records/production/MeterNumbers.h"
#include "records/production/MeterResults.h"
#include "records/store/RecordStore.h"
#include "serial/LineSettings.h"
#include "serial/MeterLink.h"
#include "serial/PortAddress.h"
#include "serial/PortList.h"
#include "station/LabelRecorder.h"
#include "station/RunOptions.h"

using qm::station::MeterResult;
using qm::station::MeterStart;
using qm::station::NumberSource;
using qm::station::RunEnd;
using qm::station::StepEnd;
using qm::station::StepStart;

namespace {

constexpr int kBannerPixels = 48;  // readable from two metres
constexpr int kLastMeters = 20;
// How long the writer's row waits while another program holds the records file locked: a
// stop is not held up by the lock for longer (as produce's writer).
constexpr int kWriterBusyMs = 1000;
// How long the writer waits for a records server to take the connection.
constexpr int kWriterConnectS = 3;
// How long a write of the records' thread (a range released) waits for a lock another program
// holds: the run's end is not held up longer; a range not released is tried again later.
constexpr int kThreadBusyMs = 1000;
const QColor kPassColor(0x1b, 0x8a, 0x2f);
const QColor kFailColor(0xc6, 0x28, 0x28);
const QColor kIdleColor(0x60, 0x60, 0x60);

// The value a step starts with when added, and whether it takes one.
QString FirstValue(qm::Command command) {
    switch (command) {
        case qm::Command::BaseReading:
            return QStringLiteral("000000000");
        case qm::Command::Valve:
            return QStringLiteral("close");
        case qm::Command::Recharge:
            return QStringLiteral("1:0");
        default:
            return {};
    }
}

// A records server that went away dropped the connection: made again if it answers now.
void Reconnect(qm::records::ThreadRecords& r) {
    if (r.store->isPostgres() && !r.store->answers()) r.store->reconnect();
}

QString Settings(const QString& key) {
    return QStringLiteral("station/") + key;
}

}  // namespace

StationWindow::StationWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::StationWindow>()) {
    ui->setupUi(this);
    setWindowTitle(tr("生产线 - Quillmere"));
    QFont big = ui->bannerText->font();
    big.setPixelSize(kBannerPixels);
    big.setBold(true);
    ui->bannerText->setFont(big);
    ui->lastTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->lastTable->horizontalHeader()->setStretchLastSection(true);
    ui->lastTable->verticalHeader()->setVisible(false);
    // As in the main window's dialog: the machine's ports, the server addresses opened lately,
    // and room to type a tcp:// or rfc2217:// address.
    qm::SetUpPortBox(ui->portCombo);
    qm::FillPortBox(ui->portCombo, qm::AvailablePorts());
    ui->factoryEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,6}")), ui->factoryEdit));
    ui->nextEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,8}")), ui->nextEdit));
    ui->scanEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,14}")), ui->scanEdit));
    SetBanner(tr("就绪"), kIdleColor);
    LoadSettings();

    // The label settings live beside the station's own; notes go to the records once open.
    labelStore_ = std::make_unique<QSettings>();
    labelStore_->beginGroup(QStringLiteral("station"));
    labels_ = std::make_unique<qm::labels::MeterLabels>();
    ui->labelPanel->attach(labels_.get(), labelStore_.get());
    connect(labels_.get(), &qm::labels::MeterLabels::labelDone, this, &StationWindow::OnLabelDone);
    connect(ui->lastTable, &QTableWidget::itemSelectionChanged, this,
            &StationWindow::ChooseReprint);

    connect(ui->startButton, &QPushButton::clicked, this, [this] { Start(); });
    connect(ui->stopButton, &QPushButton::clicked, this, &StationWindow::Stop);
    connect(ui->recordsButton, &QPushButton::clicked, this, &StationWindow::OpenRecordsWindow);
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(f5, &QShortcut::activated, this, [this] {
        if (!running()) Start();
    });
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, &StationWindow::Stop);
    connect(ui->scanEdit, &QLineEdit::returnPressed, this, &StationWindow::OnScan);

    ui->stepsTable->horizontalHeader()->setStretchLastSection(true);
    ui->stepsTable->verticalHeader()->setVisible(false);
    ui->stepsTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    for (const qm::CommandInfo& info : qm::CommandTable()) {
        const QString name =
            QString::fromLatin1(info.cliName.data(), qsizetype(info.cliName.size()));
        ui->stepCommandCombo->addItem(name, int(info.command));
    }
    connect(ui->addStepButton, &QToolButton::clicked, this, &StationWindow::AddStep);
    connect(ui->removeStepButton, &QToolButton::clicked, this, [this] {
        if (const int row = ui->stepsTable->currentRow(); row >= 0) ui->stepsTable->removeRow(row);
    });
    connect(ui->upStepButton, &QToolButton::clicked, this, [this] { MoveStep(-1); });
    connect(ui->downStepButton, &QToolButton::clicked, this, [this] { MoveStep(1); });
    connect(ui->factoryEdit, &QLineEdit::editingFinished, this, [this] { RefreshNext(); });
}

StationWindow::~StationWindow() {
    station_.reset();
    recorder_.reset();
    if (link_) link_->close();
    EndCommits(true);
    if (labels_) labels_->setRecorder({});
    // A range still reserved is tried once more before the records' thread ends.
    if (!reservedRun_.isEmpty()) unreleased_ << std::exchange(reservedRun_, {});
    ReleaseRanges();
}

void StationWindow::AddOptions(QCommandLineParser& p, bool withRecords) {
    p.addOption(QCommandLineOption(QStringLiteral("station"),
                                   QStringLiteral("Open the production line's window; the options "
                                                  "below preset its fields as for quillmere-cli "
                                                  "produce.")));
    qm::station::AddRunOptions(p, qm::station::RunOptionSet::All, withRecords);
}

QString StationWindow::Preset(const QCommandLineParser& p) {
    using qm::station::RunOption;
    qm::station::RunChoices c;
    qm::station::ReadLineText(ui->lineEdit->text(), c.run.line);
    if (const QString e = qm::station::ReadRunOptions(p, qm::station::RunOptionSet::All, c);
        !e.isEmpty())
        return e;
    const QStringList given = p.optionNames();
    const auto set = [&given](RunOption o) {
        return given.contains(QLatin1String(qm::station::Info(o).name));
    };
    if (set(RunOption::Port)) ui->portCombo->setCurrentText(c.run.line.portText);
    ui->lineEdit->setText(qm::LineSettingsText(c.run.line));
    if (set(RunOption::TimeoutMs)) timeoutMs_ = c.run.replyTimeoutMs;
    if (set(RunOption::Factory)) ui->factoryEdit->setText(c.run.factory);
    if (c.run.first) ui->nextEdit->setText(qm::records::MeterText(*c.run.first));
    if (c.run.count) count_ = c.run.count;
    if (set(RunOption::Steps)) SetSteps(qm::station::StepsText(c.run.steps));
    if (set(RunOption::Numbers))
        ui->numbersCombo->setCurrentIndex(c.run.numbers == NumberSource::Scan ? 1 : 0);
    if (c.run.rework) ui->reworkCheck->setChecked(true);
    if (c.records) recordsOption_ = *c.records;
    RefreshNext();
    return {};
}

void StationWindow::LoadSettings() {
    QSettings s;
    ui->portCombo->setCurrentText(s.value(Settings(QStringLiteral("port"))).toString());
    ui->lineEdit->setText(
        s.value(Settings(QStringLiteral("line")), QStringLiteral("2400 8N1")).toString());
    ui->factoryEdit->setText(s.value(Settings(QStringLiteral("factory")),
                                     QString::fromLatin1(qm::station::kDefaultFactory))
                                 .toString());
    ui->numbersCombo->setCurrentIndex(s.value(Settings(QStringLiteral("numbers")), 0).toInt());
    SetSteps(
        s.value(Settings(QStringLiteral("steps")), QString::fromLatin1(qm::station::kDefaultSteps))
            .toString());
    ui->reworkCheck->setChecked(s.value(Settings(QStringLiteral("rework")), false).toBool());
}

void StationWindow::SaveSettings() const {
    QSettings s;
    s.setValue(Settings(QStringLiteral("port")), ui->portCombo->currentText());
    s.setValue(Settings(QStringLiteral("line")), ui->lineEdit->text());
    s.setValue(Settings(QStringLiteral("factory")), ui->factoryEdit->text());
    s.setValue(Settings(QStringLiteral("numbers")), ui->numbersCombo->currentIndex());
    s.setValue(Settings(QStringLiteral("steps")), StepsListText());
    s.setValue(Settings(QStringLiteral("rework")), ui->reworkCheck->isChecked());
}

QString StationWindow::OpenRecords() {
    if (store_) {
        // A records server that went away meanwhile dropped this connection: made again.
        if (!store_->isPostgres() || store_->answers()) return {};
        const QString e = store_->reconnect();
        return e.isEmpty() ? QString() : tr("记录不可用：%1").arg(qm::records::RedactedUrl(e));
    }
    const qm::records::Location location = RecordsLocation();
    if (location.kind == qm::records::Location::Kind::Off)
        return tr("生产需要记录（表号在记录中分配），记录不能关闭");
    if (location.kind == qm::records::Location::Kind::Invalid)
        return qm::records::RedactedUrl(location.error);
    QString error;
    store_ = qm::records::RecordStore::open(location, &error);
    if (!store_) return tr("记录不可用：%1").arg(qm::records::RedactedUrl(error));
    numbers_ = std::make_unique<qm::records::MeterNumbers>(*store_);
    results_ = std::make_unique<qm::records::MeterResults>(*store_);
    labels_->setRecorder(qm::station::LabelRecorder(*numbers_));
    qm::records::StoreOptions options;
    options.busyTimeoutMs = kThreadBusyMs;
    options.connectTimeoutS = kWriterConnectS;
    recordsThread_ = std::make_unique<qm::records::RecordsThread>();
    recordsThread_->open(location, options);
    return {};
}

qm::records::Location StationWindow::RecordsLocation() const {
    return qm::records::ResolveLocation(recordsOption_, false,
                                        qEnvironmentVariable(qm::records::kRecordsVariable));
}

QString StationWindow::OpenCommits() {
    givenUp_ = 0;
    held_.clear();
    stopping_ = false;
    // An earlier run's word on the server no longer holds: this run's writer says its own.
    ui->serverBanner->hide();
    auto commits = std::make_unique<qm::records::CommitThread>();
    connect(commits.get(), &qm::records::CommitThread::committed, commits.get(),
            [this](qint64 seq, const QString& error) { OnCommitted(seq, error); });
    connect(
        commits.get(), &qm::records::CommitThread::drained, this,
        [this] {
            if (afterWriter_ && commits_ && commits_->idle()) std::exchange(afterWriter_, {})();
        },
        Qt::QueuedConnection);
    // While the records server does not answer, the banner says so; rows wait locally.
    connect(commits.get(), &qm::records::CommitThread::serverAway, ui->serverBanner,
            &QWidget::show);
    connect(commits.get(), &qm::records::CommitThread::serverBack, this, [this] {
        ui->serverBanner->hide();
        // The results kept locally are on the server now: the counters and the list show them.
        RefreshRecords();
    });
    qm::records::StoreOptions options;
    options.busyTimeoutMs = kWriterBusyMs;
    options.connectTimeoutS = kWriterConnectS;
    const qm::records::Location location = RecordsLocation();
    if (const QString why = commits->open(location, options); !why.isEmpty())
        return tr("记录不可用：%1").arg(qm::records::RedactedUrl(why));
    commits_ = std::move(commits);
    return {};
}

void StationWindow::ShowDurable(std::function<void(bool recorded)> show) {
    held_.show(std::move(show));
}

void StationWindow::OnCommitted(qint64 seq, const QString& error) {
    if (!error.isEmpty())
        ShowStatus(tr("记录未写入：%1").arg(qm::records::RedactedUrl(error)), true);
    held_.committed(seq, error);
}

void StationWindow::ShowSettled() {
    if (!commits_) return;
    // The writer's word on each row reaches this thread as a queued call: taken now, so that
    // what waited for the rows is shown before the result that follows from them.
    QCoreApplication::sendPostedEvents(commits_.get(), QEvent::MetaCall);
    // Every row has ended: what still waits, waited for a row given up (not recorded).
    held_.settled();
}

void StationWindow::Abandon() {
    if (!commits_) return;
    const qint64 before = commits_->failed();
    commits_->abandon();
    givenUp_ += commits_->failed() - before;
}

bool StationWindow::WriterFailing() const {
    return commits_ && commits_->failed() > givenUp_;
}

QString StationWindow::EndCommits(bool abandon) {
    if (!commits_) return {};
    if (abandon) Abandon();
    // The batch under way ends (a locked file holds it up at most for the writer's busy
    // timeout); then the writer's connection closes on its own thread.
    commits_->drain();
    ShowSettled();
    // Rows a records server could not take yet are sent now if it answers, else by the next
    // run.
    QString held;
    if (commits_->held() > 0 && !commits_->flush())
        held = tr("%1 条记录暂存在本地 %2，服务器恢复后由下一次运行发送")
                   .arg(commits_->held())
                   .arg(commits_->spoolPath());
    commits_.reset();
    return held;
}

QWidget* StationWindow::OpenRecordsWindow() {
    const qm::records::Location location = RecordsLocation();
    QString error;
    if (location.kind == qm::records::Location::Kind::Off)
        error = tr("生产需要记录（表号在记录中分配），记录不能关闭");
    else if (location.kind == qm::records::Location::Kind::Invalid)
        error = qm::records::RedactedUrl(location.error);
    // Its own connection, for reading: the run's writes go on beside it.
    auto view = error.isEmpty() ? qm::RecordsWindow::Open(location, &error, this) : nullptr;
    if (!view) {
        ShowStatus(tr("无法打开记录：%1").arg(qm::records::RedactedUrl(error)), true);
        return nullptr;
    }
    qm::RecordsWindow* window = view.release();  // a child window: it goes with this one
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

void StationWindow::RefreshNext(std::function<void()> then) {
    if (station_ || !OpenRecords().isEmpty()) {
        if (then) then();
        return;
    }
    recordsThread_->run<qint64>(
        this,
        [factory = ui->factoryEdit->text()](qm::records::ThreadRecords& r) {
            if (!r.numbers) return qint64(0);
            Reconnect(r);
            return r.numbers->peekNext(factory);
        },
        [this, then = std::move(then)](qint64 next) {
            // A run started meanwhile: the field is the run's now.
            if (!station_) {
                const QString shown = next > 0 ? qm::records::MeterText(next) : QString();
                // The operator's own number stays; the hint follows the records.
                if (ui->nextEdit->text().isEmpty() || ui->nextEdit->text() == nextHint_)
                    ui->nextEdit->setText(shown);
                nextHint_ = shown;
            }
            if (then) then();
        });
}

void StationWindow::ReleaseRanges() {
    if (!recordsThread_) return;
    for (const QString& run : std::exchange(unreleased_, {}))
        recordsThread_->run<QString>(
            this,
            [run](qm::records::ThreadRecords& r) {
                return r.numbers ? r.numbers->endReservation(run) : r.error;
            },
            [this, run](const QString& error) {
                if (!error.isEmpty()) unreleased_ << run;
            });
}

QString StationWindow::Start() {
    if (running()) return {};
    qm::station::RunSettings run;
    const qm::ChosenPort port = qm::ChosenPortOf(ui->portCombo);
    run.line.portPath = port.path;
    run.line.portText = port.text;
    const auto fail = [this](const QString& why) {
        ShowStatus(why, true);
        return why;
    };
    if (run.line.portPath.isEmpty()) return fail(tr("没有可用的串口号！"));
    if (const QString e = qm::PortNameError(run.line.portPath); !e.isEmpty()) return fail(e);
    if (!qm::station::ReadLineText(ui->lineEdit->text(), run.line))
        return fail(tr("线路设置应如 2400 8N1"));
    if (timeoutMs_ > 0) run.replyTimeoutMs = timeoutMs_;
    // The fields go through the options' readers; the window says in its own words what
    // a field should hold.
    using qm::station::RunOption;
    qm::station::RunChoices choices;
    if (!qm::station::ReadRunOption(RunOption::Factory, ui->factoryEdit->text(), choices).isEmpty())
        return fail(tr("厂商号应为 6 位数字"));
    run.factory = choices.run.factory;
    if (const QString e = qm::station::ReadRunOption(RunOption::Steps, StepsListText(), choices);
        !e.isEmpty())
        return fail(tr("步骤：%1").arg(e.mid(e.indexOf(u':') + 1).trimmed()));
    run.steps = choices.run.steps;
    run.count = count_;
    run.numbers =
        ui->numbersCombo->currentIndex() == 1 ? NumberSource::Scan : NumberSource::Allocate;
    run.rework = run.numbers == NumberSource::Scan && ui->reworkCheck->isChecked();
    if (const QString e = OpenRecords(); !e.isEmpty()) return fail(e);
    if (const QString e = OpenCommits(); !e.isEmpty()) return fail(e);

    link_ = std::make_unique<qm::MeterLink>();
    // The records listen first: a row is handed on before the run goes on.
    recorder_ = std::make_unique<qm::records::ExchangeRecorder>(
        *link_, [this](const qm::records::ExchangeRecord& row) {
            const qint64 before = held_.handedOver();
            held_.handedOver(commits_->submit(row));
            // Once stopped, a row behind a writer that cannot write, or has not yet written
            // the rows before it, is given up: the run's end does not wait for a locked file.
            if (stopping_ && (WriterFailing() || commits_->done() < before)) Abandon();
        });
    recorder_->SetLine(run.line.portPath, qm::LineSettingsText(run.line));
    if (link_->open(run.line) != qm::MeterLink::OpenResult::Opened) {
        const QString why = link_->errorText();
        recorder_.reset();
        link_.reset();
        EndCommits(false);
        return fail(tr("串口打开失败! %1 %2").arg(run.line.portPath, why));
    }
    // A server's address opened once is offered again in the port box.
    qm::RememberAddress(run.line.portPath);
    station_ = std::make_unique<qm::station::Station>(*link_, *numbers_, run);
    station_->keepOffThread(recordsThread_.get());
    runId_ = station_->runId();
    stationName_ = station_->stationName();
    recordsThread_->cancelWaits(false);
    // Earlier runs' ranges not yet released go first.
    ReleaseRanges();
    // A number typed over the records' next one starts the run there: the range is reserved
    // off the window's thread, and the run goes on once it is.
    const QString first = ui->nextEdit->text();
    if (run.numbers != NumberSource::Allocate || first.isEmpty() || first == nextHint_)
        return Launch(false);
    SetRunning(true);
    ui->stepList->clear();
    ShowStatus(tr("正在预留表号…"));
    recordsThread_->run<QString>(
        this,
        [factory = run.factory, first = first.toLongLong(), count = count_.value_or(0),
         station = stationName_, runId = runId_](qm::records::ThreadRecords& r) {
            if (!r.numbers) return r.error;
            Reconnect(r);
            return r.numbers->reserveRange(factory, first, count, station, runId);
        },
        [this, runId = runId_](const QString& error) {
            if (!station_ || station_->runId() != runId) return;
            if (!error.isEmpty()) {
                AbortStart(qm::records::RedactedUrl(error), true);
                return;
            }
            reservedRun_ = runId;
            // 停止 (or the window closed) while the range was being reserved.
            if (stopping_) return OnFinished({qm::station::EndReason::Stopped, {}});
            Launch(true);
        });
    return {};
}

QString StationWindow::AbortStart(const QString& why, bool announced) {
    station_.reset();
    recorder_.reset();
    if (link_) link_->close();
    link_.reset();
    EndCommits(false);
    SetRunning(false);
    ShowStatus(why, true);
    // Someone may wait for the run that did not start (a window closing).
    if (announced) emit runEnded();
    return why;
}

QString StationWindow::Launch(bool announced) {
    SaveSettings();

    station_->keepResults(results_.get());
    // Numbers' states and results go the same way, after the meter's exchanges.
    station_->keepCommits(commits_.get());
    using qm::station::Station;
    connect(station_.get(), &Station::meterStarted, this, &StationWindow::OnMeterStarted);
    connect(station_.get(), &Station::stepStarted, this, &StationWindow::OnStepStarted);
    connect(station_.get(), &Station::stepEnded, this, &StationWindow::OnStepEnded);
    connect(station_.get(), &Station::meterEnded, this, &StationWindow::OnMeterEnded);
    connect(station_.get(), &Station::notice, this,
            [this](const QString& t) { ShowStatus(t, true); });
    connect(station_.get(), &Station::numberWanted, this, [this] {
        ShowStatus(tr("请扫描表号"));
        ui->scanEdit->setFocus();
    });
    connect(station_.get(), &Station::allocating, this,
            [this] { ShowStatus(tr("正在分配表号…")); });
    connect(station_.get(), &Station::phaseChanged, this, [this](qm::station::Phase phase) {
        if (phase == qm::station::Phase::WaitingForMeter) ShowStatus(tr("等待仪表"));
        if (phase == qm::station::Phase::WaitingForRemoval) ShowStatus(tr("请取下仪表"));
    });
    connect(station_.get(), &Station::finished, this, &StationWindow::OnFinished,
            Qt::QueuedConnection);
    runStart_ = QDateTime::currentDateTimeUtc();
    SetRunning(true);
    ui->stepList->clear();
    RefreshRecords();
    if (const QString e = station_->start(); !e.isEmpty()) return AbortStart(e, announced);
    if (!pendingScan_.isEmpty()) station_->scanNumber(std::exchange(pendingScan_, {}));
    return {};
}

void StationWindow::Stop() {
    if (!station_) return;
    ShowStatus(tr("正在停止…"));
    // The batch being written ends; the rows queued behind it do not hold the stop up.
    stopping_ = true;
    Abandon();
    // A range being reserved waits for the numbers' lock no longer.
    if (station_->phase() == qm::station::Phase::Idle) recordsThread_->cancelWaits(true);
    station_->stop();
}

void StationWindow::OnScan() {
    const QString text = ui->scanEdit->text();
    if (qm::station::ScannedNumberText(text).isEmpty()) {
        ShowStatus(tr("表号应为 14 位数字"), true);
        ui->scanEdit->selectAll();
        return;
    }
    ui->scanEdit->clear();
    if (!station_) {
        pendingScan_ = text;
        ShowStatus(tr("已扫描 %1").arg(qm::station::ScannedNumberText(text)));
        return;
    }
    station_->scanNumber(text);
    ShowStatus(tr("已扫描 %1").arg(qm::station::ScannedNumberText(text)));
}

void StationWindow::SetSteps(const QString& list) {
    std::vector<qm::station::Step> steps;
    if (!qm::station::ReadSteps(list, steps).isEmpty()) {
        // What was remembered no longer reads: the default steps instead.
        steps.clear();
        qm::station::ReadSteps(QString::fromLatin1(qm::station::kDefaultSteps), steps);
    }
    ui->stepsTable->setRowCount(0);
    for (const qm::station::Step& step : steps) {
        const QString text = step.text();
        const qsizetype eq = text.indexOf(u'=');
        InsertStep(ui->stepsTable->rowCount(), step.command, eq < 0 ? QString() : text.mid(eq + 1));
    }
}

QString StationWindow::StepsListText() const {
    QStringList words;
    for (int row = 0; row < ui->stepsTable->rowCount(); ++row) {
        const QString name = ui->stepsTable->item(row, 0)->text();
        const QString value = ui->stepsTable->item(row, 1)->text().trimmed();
        words << (value.isEmpty() ? name : name + u'=' + value);
    }
    return words.join(u',');
}

void StationWindow::InsertStep(int row, qm::Command command, const QString& value) {
    const std::string_view cli = qm::Info(command).cliName;
    auto* name = new QTableWidgetItem(QString::fromLatin1(cli.data(), qsizetype(cli.size())));
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    auto* field = new QTableWidgetItem(value);
    // Only the steps that send a value have one to edit.
    if (FirstValue(command).isEmpty()) field->setFlags(field->flags() & ~Qt::ItemIsEditable);
    ui->stepsTable->insertRow(row);
    ui->stepsTable->setItem(row, 0, name);
    ui->stepsTable->setItem(row, 1, field);
}

void StationWindow::AddStep() {
    const auto command = qm::Command(ui->stepCommandCombo->currentData().toInt());
    const int row = ui->stepsTable->currentRow() + 1;  // after the chosen step, else first
    InsertStep(row, command, FirstValue(command));
    ui->stepsTable->setCurrentCell(row, 1);
    if (!FirstValue(command).isEmpty()) ui->stepsTable->editItem(ui->stepsTable->item(row, 1));
}

void StationWindow::MoveStep(int by) {
    QTableWidget* table = ui->stepsTable;
    const int row = table->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= table->rowCount()) return;
    for (int column = 0; column < table->columnCount(); ++column) {
        QTableWidgetItem* moving = table->takeItem(row, column);
        table->setItem(row, column, table->takeItem(to, column));
        table->setItem(to, column, moving);
    }
    table->setCurrentCell(to, table->currentColumn());
}

void StationWindow::SetRunning(bool on) {
    ui->startButton->setEnabled(!on);
    ui->stopButton->setEnabled(on);
    ui->settingsBox->setEnabled(true);
    for (QWidget* w :
         {static_cast<QWidget*>(ui->portCombo), static_cast<QWidget*>(ui->lineEdit),
          static_cast<QWidget*>(ui->factoryEdit), static_cast<QWidget*>(ui->numbersCombo),
          static_cast<QWidget*>(ui->nextEdit), static_cast<QWidget*>(ui->stepsEditor),
          static_cast<QWidget*>(ui->reworkCheck)})
        w->setEnabled(!on);
}

void StationWindow::SetBanner(const QString& text, const QColor& color) {
    ui->bannerText->setText(text);
    QPalette palette = ui->banner->palette();
    palette.setColor(QPalette::Window, color);
    palette.setColor(QPalette::WindowText, Qt::white);
    ui->banner->setPalette(palette);
    ui->bannerText->setPalette(palette);
    // A screen reader reads the container's name ("结果") and this text with it.
    ui->banner->setAccessibleDescription(text);
    QAccessibleEvent event(ui->banner, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

QString StationWindow::bannerText() const {
    return ui->bannerText->text();
}

void StationWindow::ShowStatus(const QString& text, bool error) {
    ui->statusLabel->setText(text);
    ui->statusLabel->setStyleSheet(error ? QStringLiteral("color: #c62828") : QString());
}

void StationWindow::OnMeterStarted(const MeterStart& meter) {
    ui->stepList->clear();
    for (const QString& name : meter.steps) ui->stepList->addItem(tr("等待  %1").arg(name));
    SetBanner(meter.factory + u' ' + meter.meter, kIdleColor);
}

void StationWindow::OnStepStarted(const StepStart& step) {
    if (QListWidgetItem* item = ui->stepList->item(step.index))
        item->setText(tr("进行  %1").arg(step.name));
}

void StationWindow::OnStepEnded(const StepEnd& step) {
    // A step is shown ended once its exchange's row is durable; a step whose row could not
    // be written is not shown done.
    ShowDurable([this, step](bool recorded) {
        QListWidgetItem* item = ui->stepList->item(step.index);
        if (!item) return;
        const QString failure =
            step.failure.isEmpty() && !recorded ? tr("记录未写入") : step.failure;
        item->setText(failure.isEmpty() ? tr("完成  %1").arg(step.name)
                                        : tr("失败  %1：%2").arg(step.name, failure));
        item->setForeground(failure.isEmpty() ? kPassColor : kFailColor);
    });
}

void StationWindow::OnMeterEnded(const MeterResult& r) {
    // The station has waited for the meter's rows before its verdict: its steps first.
    ShowSettled();
    const QString number = r.factory + u' ' + r.meter;
    if (r.pass) {
        SetBanner(QStringLiteral("PASS ") + number, kPassColor);
    } else {
        SetBanner(QStringLiteral("FAIL %1 — %2: %3").arg(number, r.failedStep, r.reason),
                  kFailColor);
        QApplication::beep();
    }
    RefreshRecords();
    // The meter's result is out first; its label cannot change it.
    labels_->meterEnded(r.pass, r.factory, r.meter);
}

void StationWindow::OnLabelDone(const qm::labels::LabelOutcome& outcome) {
    // The panel shows the outcome; a label not printed is also said on the status line.
    if (!outcome.ok()) ShowStatus(LabelPanel::OutcomeText(outcome), true);
    if (!outcome.recordError.isEmpty())
        ShowStatus(tr("记录未写入：%1").arg(qm::records::RedactedUrl(outcome.recordError)), true);
}

void StationWindow::ChooseReprint() {
    // A meter chosen in the list, else the run's last meter that passed; a failed meter
    // gets no label.
    const QList<QTableWidgetItem*> chosen = ui->lastTable->selectedItems();
    if (chosen.isEmpty()) {
        ui->labelPanel->setReprintMeter(lastPass_.factory, lastPass_.meter);
        return;
    }
    const int row = chosen.first()->row();
    if (row < 0 || row >= lastRows_.size() || !lastRows_[row].pass) {
        ui->labelPanel->setReprintMeter({}, {});
        return;
    }
    ui->labelPanel->setReprintMeter(lastRows_[row].factory, lastRows_[row].meter);
}

namespace {

// What the counters and the last-meters list show, as read from the records.
struct Shown {
    qm::records::ResultCounts run;
    qm::records::ResultCounts day;
    QList<qm::records::MeterResultRow> rows;
};

}  // namespace

void StationWindow::RefreshRecords() {
    if (!recordsThread_ || !station_) return;
    const auto read = [name = stationName_, runId = runId_, since = runStart_.addSecs(-1),
                       today = QDateTime(QDate::currentDate(), QTime(0, 0)).toUTC(),
                       reconnect = ui->serverBanner->isHidden()](qm::records::ThreadRecords& r) {
        Shown shown;
        if (!r.results) return shown;
        // A records server that went away dropped this connection too (the writer has its
        // own): once it answers the writer again, this one is made again.
        if (r.store->isPostgres() && reconnect && !r.store->answers()) r.store->reconnect();
        shown.run = r.results->count(name, since, runId);
        shown.day = r.results->count(name, today);
        shown.rows = r.results->last(runId, kLastMeters);
        return shown;
    };
    recordsThread_->run<Shown>(this, read, [this](const Shown& shown) {
        const auto rate = [](int n, const QDateTime& since) {
            const double hours =
                double(since.msecsTo(QDateTime::currentDateTimeUtc())) / 3'600'000.0;
            return hours > 0 && n > 0 ? QString::number(n / std::max(hours, 1.0 / 60), 'f', 0)
                                      : QStringLiteral("0");
        };
        ui->runPassed->setText(QString::number(shown.run.passed));
        ui->runFailed->setText(QString::number(shown.run.failed));
        ui->runRate->setText(rate(shown.run.passed + shown.run.failed, runStart_));
        ui->todayPassed->setText(QString::number(shown.day.passed));
        ui->todayFailed->setText(QString::number(shown.day.failed));
        ui->todayRate->setText(rate(shown.day.passed + shown.day.failed, shown.day.firstTime));
        ShowLast(shown.rows);
    });
}

void StationWindow::ShowLast(const QList<qm::records::MeterResultRow>& rows) {
    ui->lastTable->clearSelection();
    lastRows_ = rows;
    const auto pass = std::find_if(rows.begin(), rows.end(),
                                   [](const qm::records::MeterResultRow& r) { return r.pass; });
    lastPass_ = pass != rows.end() ? *pass : qm::records::MeterResultRow{};
    ui->lastTable->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const qm::records::MeterResultRow& r = rows[i];
        const QStringList cells{r.time.toLocalTime().toString(QStringLiteral("HH:mm:ss")),
                                r.factory + u' ' + r.meter,
                                (r.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL")) +
                                    (r.rework ? tr(" 返修") : QString()),
                                r.failedStep};
        for (int c = 0; c < cells.size(); ++c)
            ui->lastTable->setItem(i, c, new QTableWidgetItem(cells[c]));
    }
    ChooseReprint();
}

void StationWindow::OnFinished(const RunEnd& end) {
    using qm::station::EndReason;
    QString text;
    switch (end.reason) {
        case EndReason::CountReached:
            text = tr("已完成");
            break;
        case EndReason::Stopped:
            text = tr("已停止");
            break;
        case EndReason::PortLost:
        case EndReason::PortClosed:
        case EndReason::WriteFailed:
            text = tr("串口不可用！%1").arg(end.detail);
            break;
        case EndReason::NumbersUnavailable:
            text = tr("无法分配表号：%1").arg(end.detail);
            break;
        case EndReason::NumbersEnded:
            text = tr("没有更多表号");
            break;
    }
    station_.reset();
    recorder_.reset();
    if (link_) link_->close();
    link_.reset();
    ending_ = true;
    // A stopped run does not wait for rows a locked file holds up; a run that ended of itself
    // commits all its rows. The batch under way ends on the writer's thread first (a locked
    // file holds it up for the writer's busy timeout), the window meanwhile painting.
    const bool abandon = stopping_ || end.reason == EndReason::Stopped;
    if (abandon) Abandon();
    WhenWriterIdle([this, text, end, abandon] { EndRun(text, end, abandon); });
}

void StationWindow::WhenWriterIdle(std::function<void()> next) {
    if (!commits_ || commits_->idle()) return next();
    afterWriter_ = std::move(next);
}

void StationWindow::EndRun(const QString& text, const RunEnd& end, bool abandon) {
    using qm::station::EndReason;
    const QString held = EndCommits(abandon);
    // What the run did not use of its range is free again (off the window's thread, after the
    // reads asked before; a lock held too long leaves it for later).
    if (!reservedRun_.isEmpty()) unreleased_ << std::exchange(reservedRun_, {});
    ReleaseRanges();
    const bool fine = end.reason == EndReason::CountReached || end.reason == EndReason::Stopped;
    const QString status = held.isEmpty() ? text : text + tr("；") + held;
    const bool error = !fine || !held.isEmpty();
    ShowStatus(status, error);
    // The run is over once its last values are shown: the counters and the list asked for
    // before, then the next number.
    ending_ = true;
    RefreshNext([this, status, error] {
        ending_ = false;
        SetRunning(false);
        ShowStatus(status, error);
        emit runEnded();
    });
}

void StationWindow::closeEvent(QCloseEvent* event) {
    SaveSettings();
    if (station_) {
        // The exchange under way ends first; the window closes once the run has ended.
        connect(this, &StationWindow::runEnded, this, &QWidget::close, Qt::QueuedConnection);
        Stop();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
