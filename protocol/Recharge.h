#pragma once
// Scrambling of the purchase count and amount with a key taken from the meter's address.
#include <array>
#include <cstdint>

#include "protocol/Frame.h"

namespace qm {

using RechargeData = std::array<std::uint8_t, 5>;  // S, then E most significant byte first

struct RechargeValues {
    std::uint8_t count = 0;
    std::uint32_t amount = 0;
};

// Sum of the seven address bytes mod 256.
std::uint8_t RechargeKey(const AddressBytes& address);
RechargeData ScrambleRecharge(const AddressBytes& address, std::uint32_t count,
                              std::uint32_t amount);
RechargeValues UnscrambleRecharge(const AddressBytes& address, const RechargeData& data);

}  // namespace qm
