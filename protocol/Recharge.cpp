/*
 * Derives a one-byte key by summing the address bytes mod 256. The low byte of the purchase count
 * is scrambled by XOR with the key. The amount is XORed with the key in every byte, then rotated
 * left by the scrambled count's low five bits. Unscrambling rotates right by the same S before the
 * XOR.
 */
#include "protocol/Recharge.h"

#include <bit>

namespace qm {

namespace {

std::uint32_t KeyWord(std::uint8_t key) {
    // Copies the key into all four bytes: key 0x12 gives 0x12121212.
    return key * 0x01010101u;
}

}  // namespace

std::uint8_t RechargeKey(const AddressBytes& address) {
    std::uint8_t key = 0;
    for (std::uint8_t b : address) key = static_cast<std::uint8_t>(key + b);
    return key;
}

RechargeData ScrambleRecharge(const AddressBytes& address, std::uint32_t count,
                              std::uint32_t amount) {
    const std::uint8_t key = RechargeKey(address);
    const auto s = static_cast<std::uint8_t>((count & 0xFF) ^ key);
    const std::uint32_t e = std::rotl(amount ^ KeyWord(key), s & 0x1F);
    return {s, static_cast<std::uint8_t>(e >> 24), static_cast<std::uint8_t>(e >> 16),
            static_cast<std::uint8_t>(e >> 8), static_cast<std::uint8_t>(e)};
}

RechargeValues UnscrambleRecharge(const AddressBytes& address, const RechargeData& data) {
    const std::uint8_t key = RechargeKey(address);
    const std::uint8_t s = data[0];
    const std::uint32_t x = (std::uint32_t{data[1]} << 24) | (std::uint32_t{data[2]} << 16) |
                            (std::uint32_t{data[3]} << 8) | data[4];
    return {static_cast<std::uint8_t>(s ^ key), std::rotr(x, s & 0x1F) ^ KeyWord(key)};
}

}  // namespace qm
