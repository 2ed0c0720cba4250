#pragma once
// Labels of a production run: every meter that passes gets its label while labels are on,
// a meter that fails never does, and the operator may print any meter's label again. What
// became of each label is noted in the records before anyone is told. A label that cannot be
// printed never changes the meter's result. Each label's outcome is handed to the run's
// hook, which records it, before anyone is told.
#include <QObject>
#include <QString>
#include <functional>

#include "labels/LabelOutput.h"
#include "labels/LabelSettings.h"

namespace qm::labels {

struct LabelOutcome {
    QString factory;
    QString meter;
    LabelTarget target;
    LabelResult result;
    bool reprint = false;
    QString recordError;  // the hook could not record the outcome, or ""

    bool ok() const { return result.ok(); }
    // Where it went ("printer 'Label'", a path), and why not, in English.
    QString where() const { return TargetText(target); }
    QString reason() const { return FailureText(target, result); }
};

class MeterLabels : public QObject {
    Q_OBJECT

  public:
    // Records an outcome: "" or why it could not.
    using Recorder = std::function<QString(const LabelOutcome& outcome)>;

    explicit MeterLabels(QObject* parent = nullptr) : QObject(parent) {}

    // What records each outcome from now on (none: not recorded).
    void setRecorder(Recorder recorder) { recorder_ = std::move(recorder); }
    void setSettings(const LabelSettings& settings) { settings_ = settings; }
    const LabelSettings& settings() const { return settings_; }

    // A meter's result: a PASS gets its label while labels are on; a FAIL never.
    void meterEnded(bool pass, const QString& factory, const QString& meter);
    // The meter's label once more, to where the settings send labels, on or off.
    LabelOutcome reprint(const QString& factory, const QString& meter);

  signals:
    void labelDone(const qm::labels::LabelOutcome& outcome);

  private:
    LabelOutcome Print(const QString& factory, const QString& meter, bool reprint);

    Recorder recorder_;
    LabelSettings settings_;
};

}  // namespace qm::labels

Q_DECLARE_METATYPE(qm::labels::LabelOutcome)
