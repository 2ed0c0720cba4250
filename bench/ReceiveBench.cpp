// Throughput of the receive path on the kind of traffic a meter's line carries.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "protocol/Assembler.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/Reply.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const qm::AddressBytes kAddress = {0x12, 0x23, 0x34, 0x45, 0x10, 0x67, 0x78};

// Builds one frame into a fixed-size buffer and appends only the n bytes BuildCommandFrame reports
// as written.
void Append(Bytes& out, bool broadcast, std::uint8_t c, std::uint8_t di0, std::uint8_t di1,
            const Bytes& data) {
    qm::CommandBuffer buf;
    const int n = qm::BuildCommandFrame(buf, broadcast, kAddress, c, di0, di1, data);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
}

// Echo and reply of every command, the reply carrying realistic data.
Bytes EchoReplyPairs(int& replies) {
    const qm::CommandInputs inputs = qm::CommandInputs::Initial();
    const qm::LocalTime now{2024, 3, 5, 9, 7, 30};
    Bytes out;
    replies = 0;
    for (const qm::CommandInfo& info : qm::CommandTable()) {
        // Initial inputs and a fixed clock give the same stream on every run, so results compare
        // across runs.
        const qm::BuiltFrame cmd = qm::BuildFrame(info.command, inputs, now);
        out.insert(out.end(), cmd.buffer.begin(), cmd.buffer.begin() + cmd.count);
        // The reply's control byte is derived from the command's: 0xEF gets 0xFF, any other sets
        // the top bit, e.g. 0x11 becomes 0x91.
        const std::uint8_t reply = info.c == 0xEF ? 0xFF : info.c | 0x80;
        // By default the reply repeats the command's own data, the bytes from kPosData up to but
        // not including the frame's last two.
        Bytes data(cmd.buffer.begin() + qm::kPosData, cmd.buffer.begin() + cmd.count - 2);
        if (info.command == qm::Command::ReadData)
            data = {0x00, 0x01, 0xE2, 0x40, 0xFF, 0xFF, 0xFF,
                    0x9C, 0x00, 0x00, 0x03, 0x45, 7,    0x24};
        if (info.command == qm::Command::Debug) {
            data.assign(33, 0x11);
            data[26] = 0x24;  // a clock byte that reads as a year
        }
        Append(out, info.broadcast, reply, info.di0, info.di1, data);
        // One reply per table entry; BM_AssembleDecode checks its decoded count against this.
        ++replies;
    }
    return out;
}

// Mixed frames and noise: command frames, replies, and random bytes between them.
Bytes MixedStream(std::size_t size) {
    int replies = 0;
    const Bytes pairs = EchoReplyPairs(replies);
    // A fixed seed makes the noise identical on every run.
    std::mt19937 rng(42);
    Bytes out;
    out.reserve(size + pairs.size() + 64);
    // The last pass may overshoot size by up to pairs.size() plus 31 noise bytes, which the
    // reserve above covers.
    while (out.size() < size) {
        out.insert(out.end(), pairs.begin(), pairs.end());
        const int noise = static_cast<int>(rng() % 32);
        for (int i = 0; i < noise; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    }
    return out;
}

void BM_Assemble(benchmark::State& state) {
    const Bytes stream = MixedStream(1 << 20);
    // The assembler lives across iterations, so a frame cut off at the stream's end is completed
    // by the start of the next pass.
    qm::Assembler assembler;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const std::uint8_t* p = stream.data();
        const std::uint8_t* const end = p + stream.size();
        while (assembler.Feed(p, end)) ++frames;
        benchmark::DoNotOptimize(frames);
    }
    // Reported as bytes so the result reads as throughput over the whole stream.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_Assemble);

// The link's receive path without the port: frames assembled and decoded, replies counted.
void BM_AssembleDecode(benchmark::State& state) {
    int repliesPerRound = 0;
    // No noise here: every frame in the round should decode.
    const Bytes pairs = EchoReplyPairs(repliesPerRound);
    qm::Assembler assembler;
    std::int64_t replies = 0;
    for (auto _ : state) {
        const std::uint8_t* p = pairs.data();
        const std::uint8_t* const end = p + pairs.size();
        while (assembler.Feed(p, end)) {
            const qm::Reply reply = qm::Decode(assembler.Frame());
            benchmark::DoNotOptimize(reply.logText.data());
            // Only replies whose final() holds are counted, one per command.
            if (reply.final()) ++replies;
        }
    }
    // With 100 iterations and a table of N commands, exactly 100 times N replies must have been
    // counted, or the run is marked failed.
    if (replies != static_cast<std::int64_t>(state.iterations()) * repliesPerRound)
        state.SkipWithError("a reply was not decoded");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * repliesPerRound);
}
BENCHMARK(BM_AssembleDecode);

}  // namespace

BENCHMARK_MAIN();
