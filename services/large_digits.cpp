#include "services/large_digits.h"

namespace zk {
namespace {

constexpr int kFractionBits = 52;
constexpr int kUnitExponent = 1075;  // x = significand * 2^(biased exponent - kUnitExponent)
constexpr std::uint64_t kLowest18Digits = 100'000'000'000'000'000u;  // 10^17

// floor(2^shift / 10^k) in [2^127, 2^128), for every k this file needs.
struct Pow10Inverse {
  int shift;
  std::uint64_t high, low;
};
constexpr Pow10Inverse kPow10Inverse[] = {
#include "services/pow10_inverse.inc"
};

// 32-bit limbs, least significant first: i686 multiplies 32 x 32 -> 64 in one instruction.
std::uint64_t BitsAt(const std::uint32_t* limbs, int count, int at) noexcept {
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; i += 32) {
    const int bit = at + i;
    const int limb = bit >> 5, offset = bit & 31;
    std::uint64_t word = 0;
    if (limb < count) word = limbs[limb] >> offset;
    if (offset != 0 && limb + 1 < count) word |= std::uint64_t{limbs[limb + 1]} << (32 - offset);
    bits |= (word & 0xFFFFFFFFu) << i;
  }
  return bits;
}

// Just enough of a big integer to settle the rare quotient that lies within 2^-64 of an integer.
class BigInteger {
 public:
  explicit BigInteger(std::uint64_t v) : limbs_{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)} {
    size_ = limbs_[1] != 0 ? 2 : 1;
  }
  void MultiplyBy(std::uint32_t factor) noexcept {
    std::uint32_t carry = 0;
    for (int i = 0; i < size_; ++i) {
      const std::uint64_t product = std::uint64_t{limbs_[i]} * factor + carry;
      limbs_[i] = static_cast<std::uint32_t>(product);
      carry = static_cast<std::uint32_t>(product >> 32);
    }
    if (carry != 0) limbs_[size_++] = carry;
  }
  void ShiftLeft(int bits) noexcept {
    const int whole = bits >> 5, part = bits & 31;
    for (int i = size_ + whole; i >= 0; --i) {
      const int from = i - whole;
      std::uint32_t v = from >= 0 && from < size_ ? limbs_[from] << part : 0;
      if (part != 0 && from - 1 >= 0 && from - 1 < size_) v |= limbs_[from - 1] >> (32 - part);
      limbs_[i] = v;
    }
    size_ += whole + 1;
    while (size_ > 1 && limbs_[size_ - 1] == 0) --size_;
  }
  friend bool operator>=(const BigInteger& a, const BigInteger& b) noexcept {
    if (a.size_ != b.size_) return a.size_ > b.size_;
    for (int i = a.size_ - 1; i >= 0; --i) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] > b.limbs_[i];
    }
    return true;
  }

 private:
  std::uint32_t limbs_[40] = {};  // 1088 bits: a double is below 2^1024, 10^291 * 2^62 below 2^1030
  int size_;
};

// floor(significand * 2^(e + 1) / 10^k), known to be below 2^62.
std::uint64_t DoubledQuotient(std::uint64_t significand, int e, int k) noexcept {
  const Pow10Inverse& inverse = kPow10Inverse[k];
  const std::uint32_t a[2] = {static_cast<std::uint32_t>(significand), static_cast<std::uint32_t>(significand >> 32)};
  const std::uint32_t b[4] = {static_cast<std::uint32_t>(inverse.low), static_cast<std::uint32_t>(inverse.low >> 32),
                              static_cast<std::uint32_t>(inverse.high), static_cast<std::uint32_t>(inverse.high >> 32)};
  std::uint32_t product[6] = {};
  for (int i = 0; i < 2; ++i) {
    std::uint32_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      const std::uint64_t t = std::uint64_t{a[i]} * b[j] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint32_t>(t);
      carry = static_cast<std::uint32_t>(t >> 32);
    }
    product[i + 4] = carry;
  }
  // The quotient is product / 2^point. The table rounds down by less than one unit in 2^127,
  // so the estimate lies below the true quotient by less than 2^-66: its integer part is
  // right unless the fraction is within 2^-64 of the next integer (exact multiples of 10^k
  // land there), and then big integers decide.
  const int point = inverse.shift - e - 1;
  const std::uint64_t whole = BitsAt(product, 6, point);
  if (BitsAt(product, 6, point - 64) != ~std::uint64_t{0}) return whole;
  BigInteger value(significand);
  value.ShiftLeft(e + 1);
  BigInteger next(whole + 1);
  for (int i = 0; i < k; ++i) next.MultiplyBy(10);
  return value >= next ? whole + 1 : whole;
}

}  // namespace

LargeDigits DigitsOfLarge(std::uint64_t bits) noexcept {
  const int biased = static_cast<int>((bits >> kFractionBits) & 0x7FF);
  const std::uint64_t significand = (bits & ((std::uint64_t{1} << kFractionBits) - 1)) | (std::uint64_t{1} << kFractionBits);
  const int e = biased - kUnitExponent;  // 7 or more from 10^18 up
  // x lies in [2^(e+52), 2^(e+53)), so it has `low` + 1 or `low` + 2 digits
  // (floor(n log10 2) = (n * 78913) >> 18 for n up to 1650).
  const int low = ((e + kFractionBits) * 78913) >> 18;
  // Most such binades hold no power of ten above x, so taking x to have low + 1 digits
  // first usually needs one product. x > 10^low keeps the quotient at 18 digits at least,
  // x < 2 * 10^(low + 1) keeps it below 2 * 10^18.
  int k = low - 17;
  std::uint64_t doubled = DoubledQuotient(significand, e, k);
  if ((doubled >> 1) >= 10 * kLowest18Digits) doubled = DoubledQuotient(significand, e, ++k);
  // The bit below the last kept digit decides: exactly half cannot occur (it would need an
  // odd factor of at least 2 * 10^17 in the double's significand).
  std::uint64_t digits = (doubled >> 1) + (doubled & 1);
  int exponent = k + 18;
  if (digits == 10 * kLowest18Digits) {
    digits = kLowest18Digits;
    ++exponent;
  }
  return {digits, exponent};
}

}  // namespace zk
