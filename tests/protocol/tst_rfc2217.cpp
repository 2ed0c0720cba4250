// The Telnet COM port control client against known byte sequences: data escaping, the
// parser's events, the client's negotiation and settings requests, and its reading of the
// server's answers, whole and split at every byte.
#include <QTest>

#include "Hex.h"
#include "protocol/Rfc2217.h"

using namespace qmtest;
namespace r = qm::rfc2217;

namespace {

// What the client sends first: WILL BINARY, WILL SGA, WILL COM-PORT, DO BINARY, DO SGA.
const char* const kStart = "FF FB 00 FF FB 03 FF FB 2C FF FD 00 FF FD 03";
// The server agreeing to everything the client asked for.
const char* const kAgree = "FF FD 00 FF FD 03 FF FB 00 FF FB 03 FF FD 2C";
// The requests for 2400 8N1, no flow control, DTR on, and a purge of both directions.
const char* const kConfigure2400 =
    "FF FA 2C 01 00 00 09 60 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 01 FF F0 "
    "FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0 FF FA 2C 05 08 FF F0 FF FA 2C 0C 03 FF F0";
// The server confirming 2400 8N1 and the purge.
const char* const kConfirm2400 =
    "FF FA 2C 65 00 00 09 60 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 01 FF F0 "
    "FF FA 2C 68 01 FF F0 FF FA 2C 70 03 FF F0";

struct Fed {
    Bytes data;
    Bytes toServer;
};

// Feeds `bytes` to the client in pieces of `piece` bytes (0: all at once).
Fed Feed(r::Client& client, const Bytes& bytes, std::size_t piece = 0) {
    Fed fed;
    if (piece == 0) piece = bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        Bytes out(n);
        out.resize(client.Receive(bytes.data() + at, n, out.data(), fed.toServer));
        fed.data.insert(fed.data.end(), out.begin(), out.end());
    }
    return fed;
}

Bytes Cat(std::initializer_list<const char*> parts) {
    Bytes all;
    for (const char* p : parts) {
        const Bytes b = FromHex(QString::fromLatin1(p));
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// A client that has negotiated and asked for its settings.
r::Client Configuring(const r::LineSettings& wanted = {}) {
    r::Client client(wanted);
    Bytes start;
    client.Start(start);
    Feed(client, Cat({kAgree}));
    return client;
}

}  // namespace

class TestRfc2217 : public QObject {
    Q_OBJECT

  private slots:
    void appendData_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QString>("wire");
        QTest::newRow("plain") << "68 10 AA" << true << "68 10 AA";
        QTest::newRow("0xFF doubled") << "FF 01 FF FF" << true << "FF FF 01 FF FF FF FF";
        QTest::newRow("CR in binary") << "0D 0A 0D" << true << "0D 0A 0D";
        QTest::newRow("CR as NVT") << "0D 0A 0D" << false << "0D 00 0A 0D 00";
        QTest::newRow("empty") << "" << false << "";
    }
    void appendData() {
        QFETCH(QString, data);
        QFETCH(bool, binary);
        QFETCH(QString, wire);
        const Bytes in = FromHex(data);
        r::Bytes out{0x42};  // appended, not replaced
        r::AppendData(in.data(), in.size(), binary, out);
        QCOMPARE(ToHex(out), ("42 " + wire).trimmed());
    }

    void comPortRequests_data() {
        QTest::addColumn<quint32>("baud");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<QString>("settings");
        QTest::newRow("4800 7E2") << 4800u << 7 << int(r::Parity::Even) << int(r::StopBits::Two)
                                  << "FF FA 2C 01 00 00 12 C0 FF F0 FF FA 2C 02 07 FF F0 "
                                     "FF FA 2C 03 03 FF F0 FF FA 2C 04 02 FF F0";
        // 0xFF inside a value is doubled like data.
        QTest::newRow("65535 5O1.5")
            << 65535u << 5 << int(r::Parity::Odd) << int(r::StopBits::OneAndHalf)
            << "FF FA 2C 01 00 00 FF FF FF FF FF F0 FF FA 2C 02 05 FF F0 "
               "FF FA 2C 03 02 FF F0 FF FA 2C 04 03 FF F0";
        QTest::newRow("115200 8M1")
            << 115200u << 8 << int(r::Parity::Mark) << int(r::StopBits::One)
            << "FF FA 2C 01 00 01 C2 00 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 04 FF F0 "
               "FF FA 2C 04 01 FF F0";
    }
    void comPortRequests() {
        QFETCH(quint32, baud);
        QFETCH(int, dataBits);
        QFETCH(int, parity);
        QFETCH(int, stopBits);
        QFETCH(QString, settings);
        const r::LineSettings wanted{baud, std::uint8_t(dataBits), r::Parity(parity),
                                     r::StopBits(stopBits)};
        r::Client client(wanted);
        r::Bytes start;
        client.Start(start);
        QCOMPARE(ToHex(start), QString(kStart));
        const Fed fed = Feed(client, Cat({kAgree}));
        QCOMPARE(client.phase(), r::Client::Phase::Configuring);
        QCOMPARE(ToHex(fed.toServer),
                 settings + " FF FA 2C 05 01 FF F0 FF FA 2C 05 08 FF F0 FF FA 2C 0C 03 FF F0");
    }

    // The server's answers and data, in pieces of every size: the same outcome.
    void wholeSessionSplit_data() {
        QTest::addColumn<int>("piece");
        for (const int piece : {0, 1, 2, 3, 5, 7, 13})
            QTest::addRow("pieces of %d", piece) << piece;
    }
    void wholeSessionSplit() {
        QFETCH(int, piece);
        r::Client client({});
        r::Bytes start;
        client.Start(start);
        // A server that offers things of its own too: ECHO and a request for LINEMODE are
        // refused; its agreement to our requests needs no answer; a modem-state notice and a
        // NOP pass unnoticed.
        const Fed fed = Feed(client,
                             Cat({"FF FB 01 FF FD 22", kAgree, "FF FA 2C 6B 30 FF F0 FF F1",
                                  kConfirm2400, "68 FF FF 0D 00 16"}),
                             std::size_t(piece));
        QCOMPARE(ToHex(fed.toServer), "FF FE 01 FF FC 22 " + QString(kConfigure2400));
        QCOMPARE(client.phase(), r::Client::Phase::Ready);
        QVERIFY(client.answers().purged);
        QVERIFY(client.sendsBinary());
        QVERIFY(client.receivesBinary());
        // Binary both ways: CR NUL stays as it is, the doubled 0xFF is one byte.
        QCOMPARE(ToHex(fed.data), QString("68 FF 0D 00 16"));
    }

    void serverOfferFirst() {
        // A server that asks for COM port control before the client's request arrives, and
        // sends its own offers twice: each is answered at most once.
        r::Client client({});
        Fed fed = Feed(client, Cat({"FF FD 2C FF FB 00 FF FB 00"}));
        QCOMPARE(ToHex(fed.toServer), "FF FB 2C " + QString(kConfigure2400) + " FF FD 00");
        QCOMPARE(client.phase(), r::Client::Phase::Configuring);
        fed = Feed(client, Cat({"FF FD 2C"}));
        QCOMPARE(ToHex(fed.toServer), QString());
    }

    void answers_data() {
        QTest::addColumn<QString>("answers");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("kept");
        using P = r::Client::Phase;
        QTest::newRow("all confirmed") << kConfirm2400 << int(P::Ready) << "2400 8 1 1";
        QTest::newRow("three of four") << "FF FA 2C 65 00 00 09 60 FF F0 FF FA 2C 66 08 FF F0 "
                                          "FF FA 2C 67 01 FF F0"
                                       << int(P::Configuring) << "2400 8 1 -";
        QTest::newRow("other rate kept")
            << "FF FA 2C 65 00 00 25 80 FF F0" << int(P::Refused) << "9600 - - -";
        QTest::newRow("parity kept") << "FF FA 2C 65 00 00 09 60 FF F0 FF FA 2C 67 03 FF F0"
                                     << int(P::Refused) << "2400 - 3 -";
        QTest::newRow("stop bits kept") << "FF FA 2C 68 02 FF F0" << int(P::Refused) << "- - - 2";
        // Answers of the wrong length are not answers.
        QTest::newRow("short rate")
            << "FF FA 2C 65 09 60 FF F0" << int(P::Configuring) << "- - - -";
        // Answers to something else (control, line state) are not waited for.
        QTest::newRow("control only")
            << "FF FA 2C 69 08 FF F0 FF FA 2C 6A 60 FF F0" << int(P::Configuring) << "- - - -";
        // A rate with 0xFF in it, doubled on the wire.
        QTest::newRow("rate with 0xFF")
            << "FF FA 2C 65 00 00 FF FF 09 FF F0" << int(P::Refused) << "65289 - - -";
    }
    void answers() {
        QFETCH(QString, answers);
        QFETCH(int, phase);
        QFETCH(QString, kept);
        r::Client client = Configuring();
        Feed(client, FromHex(answers));
        QCOMPARE(int(client.phase()), phase);
        const r::Answers& a = client.answers();
        const auto text = [](const auto& v) {
            return v ? QString::number(*v) : QStringLiteral("-");
        };
        QCOMPARE(QStringList({text(a.baudRate), text(a.dataBits), text(a.parity), text(a.stopBits)})
                     .join(u' '),
                 kept);
        QVERIFY(!client.comPortRefused());
    }

    void comPortRefused() {
        r::Client client({});
        r::Bytes start;
        client.Start(start);
        const Fed fed = Feed(client, Cat({"FF FE 2C FF FE 2C"}));
        QCOMPARE(client.phase(), r::Client::Phase::Refused);
        QVERIFY(client.comPortRefused());
        QCOMPARE(ToHex(fed.toServer), QString());  // a refused request needs no answer
    }

    void withoutBinary() {
        // A server that refuses binary transmission: CR goes as CR NUL and comes back so.
        r::Client client({});
        r::Bytes start;
        client.Start(start);
        const Fed fed = Feed(client, Cat({"FF FE 00 FF FC 00 0D 00 41 0D 0A 0D 00"}));
        QVERIFY(!client.sendsBinary());
        QVERIFY(!client.receivesBinary());
        QCOMPARE(ToHex(fed.data), QString("0D 41 0D 0A 0D"));
        r::Bytes out;
        const Bytes frame = FromHex("68 0D FF");
        client.Send(frame.data(), frame.size(), out);
        QCOMPARE(ToHex(out), QString("68 0D 00 FF FF"));
    }

    void parserBounds() {
        // A subnegotiation longer than the parser keeps is dropped whole; what follows is
        // read as usual.
        r::Client client = Configuring();
        Bytes flood = FromHex("FF FA 2C 65");
        flood.insert(flood.end(), 200, 0x11);
        const Bytes rest = Cat({"FF F0 41", kConfirm2400, "42"});
        flood.insert(flood.end(), rest.begin(), rest.end());
        const Fed fed = Feed(client, flood);
        QCOMPARE(ToHex(fed.data), QString("41 42"));
        QCOMPARE(client.phase(), r::Client::Phase::Ready);

        // A command inside a subnegotiation ends it; the command counts.
        r::Parser parser;
        std::vector<r::Parser::Kind> kinds;
        for (const std::uint8_t b : FromHex("FF FA 2C 65 FF FD 2C 43"))
            if (const r::Parser::Event e = parser.Feed(b); e.kind != r::Parser::Kind::None)
                kinds.push_back(e.kind);
        QCOMPARE(kinds.size(), std::size_t(2));
        QCOMPARE(kinds[0], r::Parser::Kind::Negotiation);
        QCOMPARE(kinds[1], r::Parser::Kind::Data);
    }
};

QTEST_APPLESS_MAIN(TestRfc2217)
#include "tst_rfc2217.moc"
