#pragma once
// Labels of a production run: every meter that passes gets its label while labels are on,
// a meter that fails never does, and the operator may print any meter's label again. What
// became of each label is noted in the records before anyone is told. A label that cannot be
// printed never changes the meter's result.
#include <QObject>
#include <QString>

#include "labels/LabelOutput.h"
#include "labels/LabelSettings.h"

namespace qm::records {
class MeterNumbers;
}

namespace qm::labels {

struct LabelOutcome {
    QString factory;
    QString meter;
    LabelTarget target;
    LabelResult result;
    bool reprint = false;
    QString recordError;  // the note could not be written to the records, or ""

    bool ok() const { return result.ok(); }
    // Where it went ("printer 'Label'", a path), and why not, in English.
    QString where() const { return TargetText(target); }
    QString reason() const { return FailureText(target, result); }
};

class MeterLabels : public QObject {
    Q_OBJECT

  public:
    // Notes in `numbers` (none: no notes); it must outlive this object.
    explicit MeterLabels(records::MeterNumbers* numbers, QObject* parent = nullptr);

    // The records the notes go to from now on (none: no notes).
    void setNumbers(records::MeterNumbers* numbers) { numbers_ = numbers; }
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

    records::MeterNumbers* numbers_;
    LabelSettings settings_;
};

}  // namespace qm::labels

Q_DECLARE_METATYPE(qm::labels::LabelOutcome)
