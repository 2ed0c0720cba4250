// libFuzzer target: arbitrary server bytes in arbitrary reads through the Telnet COM port
// control client, for arbitrary wanted settings. Checks what must hold, not only that
// nothing crashes: a read gives at most as many data bytes as it took; what the client
// sends the server is only Telnet negotiation and COM port requests, never data; the phase
// never goes back; a ready line has every answer equal to what was asked; and data sent
// through the client comes back whole from a parser of the server's side.
//
// Input layout (FuzzedDataProvider): the wanted settings, then reads of fuzzer-chosen sizes,
// each followed by a few data bytes that the client sends.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

#include "protocol/Rfc2217.h"

namespace {

namespace r = qm::rfc2217;

void Check(bool ok) {
    if (!ok) std::abort();
}

// The bytes the client sent hold no data byte, and subnegotiations only of COM port control.
void CheckControlOnly(const r::Bytes& toServer) {
    r::Parser parser;
    for (const std::uint8_t b : toServer) {
        const r::Parser::Event e = parser.Feed(b);
        Check(e.kind != r::Parser::Kind::Data && e.kind != r::Parser::Kind::Command);
        if (e.kind == r::Parser::Kind::Subnegotiation)
            Check(parser.subnegotiationSize() >= 2 && parser.subnegotiation()[0] == r::kComPort);
    }
}

// Data the client sends reaches a server's parser unchanged (CR NUL undone without binary).
void CheckSentData(const r::Client& client, const std::vector<std::uint8_t>& data) {
    r::Bytes wire;
    client.Send(data.data(), data.size(), wire);
    r::Parser parser;
    std::vector<std::uint8_t> back;
    bool cr = false;
    for (const std::uint8_t b : wire) {
        const r::Parser::Event e = parser.Feed(b);
        Check(e.kind == r::Parser::Kind::Data || e.kind == r::Parser::Kind::None);
        if (e.kind != r::Parser::Kind::Data) continue;
        if (!client.sendsBinary() && cr && e.byte == 0) {
            cr = false;
            continue;
        }
        cr = e.byte == 0x0D;
        back.push_back(e.byte);
    }
    Check(back == data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    r::LineSettings wanted;
    wanted.baudRate = in.ConsumeIntegral<std::uint32_t>();
    wanted.dataBits = in.ConsumeIntegralInRange<std::uint8_t>(5, 8);
    wanted.parity = r::Parity(in.ConsumeIntegralInRange<std::uint8_t>(1, 5));
    wanted.stopBits = r::StopBits(in.ConsumeIntegralInRange<std::uint8_t>(1, 3));

    r::Client client(wanted);
    r::Bytes toServer;
    if (in.ConsumeBool()) client.Start(toServer);
    CheckControlOnly(toServer);

    using Phase = r::Client::Phase;
    Phase last = client.phase();
    while (in.remaining_bytes() > 0) {
        const std::vector<std::uint8_t> read =
            in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 300));
        std::vector<std::uint8_t> data(read.size());
        toServer.clear();
        const std::size_t n = client.Receive(read.data(), read.size(), data.data(), toServer);
        Check(n <= read.size());
        CheckControlOnly(toServer);

        const Phase now = client.phase();
        // Negotiating, then Configuring, then Ready or Refused, and no way back.
        if (last == Phase::Ready || last == Phase::Refused) Check(now == last);
        if (last == Phase::Configuring) Check(now != Phase::Negotiating);
        last = now;
        if (now == Phase::Ready) {
            const r::Answers& a = client.answers();
            Check(a.complete() && *a.baudRate == wanted.baudRate &&
                  *a.dataBits == wanted.dataBits && *a.parity == std::uint8_t(wanted.parity) &&
                  *a.stopBits == std::uint8_t(wanted.stopBits));
        }
        CheckSentData(client, in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 16)));
    }
    return 0;
}
