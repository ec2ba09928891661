#pragma once
// The I/O port space. Each device claims the ports it answers, one handler a port and direction,
// and the machine dispatches every access from this table. A port nobody claimed has no handler:
// the machine reads it as 0xFF (nothing drives the ISA bus) and drops what is written to it.
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vpc/clock.h"

namespace intro::vpc {

using PortReader = std::function<std::uint8_t(std::uint16_t port, Time now)>;
using PortWriter = std::function<void(std::uint16_t port, std::uint8_t value, Time now)>;
// A run of bytes written to one port, byte i at first + i * spacing, as a string output puts them
// on the bus. It must leave the device as the same bytes written one at a time would.
using PortRunWriter =
    std::function<void(std::uint16_t port, std::span<const std::uint8_t> bytes, Time first, Time spacing)>;

// Whether a write to the port can move its device's next event (a timer count does); only such
// writes make the machine look again for the next event, which keeps the 768 DAC bytes of every
// frame cheap.
enum class WriteTiming { LeavesEvents, MovesEvents };

struct ClaimedWriter {
    PortWriter Write;
    WriteTiming Timing = WriteTiming::LeavesEvents;
    PortRunWriter WriteRun;  // may be empty: a run then goes out a byte at a time
};

class PortTable {
  public:
    PortTable() : readerOf_(PortCount, 0), writerOf_(PortCount, 0), readers_(1), writers_(1) {}

    // A port claimed twice is a wiring mistake of the machine's and throws std::logic_error.
    void ClaimRead(std::uint16_t port, PortReader reader) {
        Claim(readerOf_, readers_, port, std::move(reader));
    }
    void ClaimWrite(std::uint16_t port, PortWriter writer, WriteTiming timing = WriteTiming::LeavesEvents) {
        Claim(writerOf_, writers_, port, ClaimedWriter{std::move(writer), timing, {}});
    }
    // A port whose device takes runs of bytes in one call; its writes leave the events where they
    // are.
    void ClaimWrite(std::uint16_t port, PortWriter writer, PortRunWriter runWriter) {
        Claim(writerOf_, writers_, port,
              ClaimedWriter{std::move(writer), WriteTiming::LeavesEvents, std::move(runWriter)});
    }

    // The handler of a port, or nullptr when no device claimed it.
    const PortReader* Reader(std::uint16_t port) const { return Find(readerOf_, readers_, port); }
    const ClaimedWriter* Writer(std::uint16_t port) const { return Find(writerOf_, writers_, port); }

  private:
    static constexpr std::size_t PortCount = 0x10000;

    // Entry 0 of each handler list stands for "unclaimed".
    template <typename Handler>
    static void Claim(std::vector<std::uint16_t>& of, std::vector<Handler>& handlers, std::uint16_t port,
                      Handler handler) {
        if (of[port] != 0)
            throw std::logic_error("port " + std::to_string(port) + " claimed twice");
        of[port] = static_cast<std::uint16_t>(handlers.size());
        handlers.push_back(std::move(handler));
    }
    template <typename Handler>
    static const Handler* Find(const std::vector<std::uint16_t>& of, const std::vector<Handler>& handlers,
                               std::uint16_t port) {
        const std::uint16_t index = of[port];
        return index == 0 ? nullptr : &handlers[index];
    }

    std::vector<std::uint16_t> readerOf_;
    std::vector<std::uint16_t> writerOf_;
    std::vector<PortReader> readers_;
    std::vector<ClaimedWriter> writers_;
};

}  // namespace intro::vpc
