#pragma once
// What a face shows of a run (a line, a step ended, a meter's result) waits until the rows
// handed to the writer before it are durable, and comes out in the order it was shown: what
// is shown has been recorded. Driven by a CommitThread: handedOver() as a row is submitted,
// committed() with each of its committed(seq, why) signals.
#include <QString>
#include <QtGlobal>
#include <deque>
#include <functional>
#include <utility>

namespace qm::records {

class HeldUntilDurable {
  public:
    // Shows one thing; `recorded`: the row it waited for was written (true when none waited).
    using Show = std::function<void(bool recorded)>;

    // Row `seq` has been handed to the writer: what is shown from now on waits for it.
    void handedOver(qint64 seq) { handedOver_ = seq; }
    qint64 handedOver() const { return handedOver_; }

    // Shown at once when every row handed over has ended, else once the last of them has.
    void show(Show show);
    // Rows up to `seq` have ended, `seq` written ("") or not (why): what waited for them is
    // shown, in order. The writer tells of every row in order; a row it passed over without
    // a word was given up, and what waited for it is shown as not recorded.
    void committed(qint64 seq, const QString& error = {});
    // Every row handed over has ended: what still waits, waited for a row given up, and is
    // shown as not recorded.
    void settled();
    // A new run: nothing waits, no row handed over.
    void clear();

  private:
    // Rows are numbered from 1; a face may let 0 stand for what comes before its first row
    // (the CLI: the records' open). -1: nothing handed over, nothing ended.
    qint64 handedOver_ = -1;
    qint64 durable_ = -1;  // every row up to it has ended
    std::deque<std::pair<qint64, Show>> held_;
};

}  // namespace qm::records
