// Quotient and PerHundredRatio at the edges of their two paths: the plain x87 sequence,
// taken when the caller masks the precision exception and both operands are normal with
// exponents less than 1000 apart, and the masked computation for everything else. A wrong
// choice shows as an exception the unit raises into the caller, and only a real unit raises
// one (under qemu Wine spins instead), so these suites run where 32-bit code runs natively
// (scripts/wine-run.sh).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/win/test_support.h"

namespace zk::test {
namespace {

const std::uint64_t kSignallingNaN = 0x7FF0000000000001;
const std::uint64_t kNegativeSignallingNaN = 0xFFF4000000ABCDEF;
const std::uint64_t kQuietNaN = 0x7FF8000000012345;
const std::uint64_t kInf = 0x7FF0000000000000;
const std::uint64_t kNegativeInf = 0xFFF0000000000000;
const std::uint64_t kDefaultNaN = 0xFFF8000000000000;
const std::uint64_t k1e10 = 0x4202A05F20000000;       // 2^33: within 999 exponents of an infinity's
const std::uint64_t kMinus1e10 = 0xC202A05F20000000;
const std::uint64_t kSubnormal = 0x0000000000000123;

struct Operation {
  const char* name;
  Family family;
};
const Operation kOperations[] = {{"Quotient", Family::Quotient}, {"PerHundredRatio", Family::PerHundredRatio}};

class RealUnitFpMasked : public DllSuite {
 protected:
  static const ExportRow& Row(Family family) {
    for (const ExportRow& row : kCatalogue) {
      if (row.family == family) return row;
    }
    ADD_FAILURE() << "no row of family " << FamilyName(family);
    return kCatalogue[0];
  }
  static probe::Result CallBits(Family family, std::uint64_t a, std::uint64_t b, std::uint16_t cw) {
    const ExportRow& row = Row(family);
    std::vector<std::uint32_t> frame = MarkedFrame(row.slots);
    probe::PutBits(frame, row.operand1, a);
    probe::PutBits(frame, row.operand2, b);
    return Call(row, frame, cw);
  }

  // The call under `cw` against the same call with every exception masked: nothing raised or
  // pending, the same result bit for bit, the control word unchanged, and of the flags the
  // masked call raised exactly those `cw` masks.
  static probe::Result ExpectAsMasked(Family family, std::uint64_t a, std::uint64_t b, std::uint16_t cw,
                                      const std::string& what) {
    const std::uint16_t masked_cw = cw | 0x3F;
    const probe::Result masked = CallBits(family, a, b, masked_cw);
    const probe::Result r = CallBits(family, a, b, cw);
    const ExportRow& row = Row(family);
    SCOPED_TRACE(testing::Message() << FamilyName(family) << "(0x" << std::hex << a << ", 0x" << b << ") cw 0x"
                                    << cw << ": " << what);
    ExpectBindingRules(row, r);
    EXPECT_EQ(r.raised, 0u) << std::hex << "raised 0x" << r.raised;
    EXPECT_EQ(r.st0, masked.st0) << "differs from the masked computation";
    EXPECT_EQ(r.control_word, cw);
    EXPECT_EQ(r.Flags(), masked.Flags() & cw & 0x3F)
        << std::hex << "flags 0x" << r.Flags() << ", masked computation's 0x" << masked.Flags();
    return r;
  }
};

// The test thread's own x87 arithmetic under a chosen control word, every exception masked.
class MaskedArithmetic {
 public:
  explicit MaskedArithmetic(std::uint16_t cw) : saved_(ControlWord().bits) {
    SetControlWord(cw | 0x3F);
  }
  ~MaskedArithmetic() { SetControlWord(saved_); }
  MaskedArithmetic(const MaskedArithmetic&) = delete;
  MaskedArithmetic& operator=(const MaskedArithmetic&) = delete;

  static std::uint64_t Quotient(double a, double b) {
    volatile long double q = static_cast<long double>(a) / b;
    volatile double d = static_cast<double>(q);
    return Bits(d);
  }
  static std::uint64_t PerHundredRatio(double a, double b) {
    volatile long double q = 100.0L / a;
    volatile long double p = q * b;
    volatile double d = static_cast<double>(p);
    return Bits(d);
  }

 private:
  std::uint16_t saved_;
};

// Only the precision exception unmasked: the plain sequence would raise it on every inexact
// quotient, so every call must take the masked computation.
TEST_F(RealUnitFpMasked, OnlyPrecisionUnmaskedRaisesNoInexact) {
  const std::uint16_t kOnlyPrecision[] = {0x035F, 0x025F, 0x005F, 0x0F5F, 0x075F};
  const std::pair<double, double> kOperands[] = {{1.0, 3.0}, {50.0, 3.0}, {2.675, 0.1}, {-1e300, 7e-10},
                                                 {6.0, 3.0}, {123456.789, 0.0001}};
  for (const std::uint16_t cw : kOnlyPrecision) {
    for (const Operation& op : kOperations) {
      for (const auto& [a, b] : kOperands) {
        const probe::Result r = ExpectAsMasked(op.family, Bits(a), Bits(b), cw, "only precision unmasked");
        EXPECT_EQ(r.Flags() & 0x20, 0) << op.name << "(" << a << ", " << b << ") set the unmasked precision flag";
        MaskedArithmetic own(cw);
        const std::uint64_t expected =
            op.family == Family::Quotient ? own.Quotient(a, b) : own.PerHundredRatio(a, b);
        EXPECT_EQ(r.st0, ToExtended(expected)) << op.name << "(" << a << ", " << b << ") cw " << std::hex << cw;
      }
    }
  }
}

// Normal operands whose binary exponents lie 999, 1000 or more apart, both ways round, under
// control words that mask precision and unmask overflow and underflow: from 1000 apart the
// result can leave the double range, so those must take the masked computation.
TEST_F(RealUnitFpMasked, ExponentGapsAtTheEdgeOfThePlainPath) {
  const std::uint16_t kWords[] = {0x0367, 0x0267, 0x0067, 0x0F67, 0x0B67, 0x1332, 0x0360};
  const int kGaps[] = {999, 1000, 1001, 1017, 1018, 1023, 1024, 1030, 1049, 1050, 2000};
  const std::pair<double, double> kSignificands[] = {{1.0, 1.0}, {1.75, 1.0}, {1.0, 1.75}, {-1.9999999999999998, 1.0}};
  int checked = 0;
  for (const int magnitude : kGaps) {
    for (const int gap : {magnitude, -magnitude}) {
      // ea - eb = gap, both normal.
      const int ea = gap > 0 ? 1000 : gap + 1000;
      const int eb = ea - gap;
      for (const auto& [ma, mb] : kSignificands) {
        const double a = std::ldexp(ma, ea), b = std::ldexp(mb, eb);
        ASSERT_TRUE(std::isnormal(a) && std::isnormal(b)) << ea << " " << eb;
        for (const std::uint16_t cw : kWords) {
          for (const Operation& op : kOperations) {
            const probe::Result r =
                ExpectAsMasked(op.family, Bits(a), Bits(b), cw, "exponent gap " + std::to_string(gap));
            MaskedArithmetic own(cw);
            const std::uint64_t expected =
                op.family == Family::Quotient ? own.Quotient(a, b) : own.PerHundredRatio(a, b);
            EXPECT_EQ(r.st0, ToExtended(expected)) << op.name << " gap " << gap << " cw " << std::hex << cw;
            ++checked;
          }
        }
      }
    }
  }
  RecordProperty("calls", checked);
}

// Signalling and quiet NaNs and infinities beside a finite operand close enough in exponent
// for the plain path (1e10 is 2^33), under each exception unmasked on its own and all of them:
// the IEEE default result, nothing raised.
TEST_F(RealUnitFpMasked, NaNAndInfinityOperandsUnderEachUnmaskedException) {
  struct Case {
    std::uint64_t a, b, quotient, per_hundred;
    const char* what;
  };
  const Case kCases[] = {
      {kSignallingNaN, k1e10, 0x7FF8000000000001, 0x7FF8000000000001, "SNaN, 1e10: quieted"},
      {k1e10, kSignallingNaN, 0x7FF8000000000001, 0x7FF8000000000001, "1e10, SNaN"},
      {kNegativeSignallingNaN, k1e10, 0xFFFC000000ABCDEF, 0xFFFC000000ABCDEF, "negative SNaN keeps its payload"},
      {kQuietNaN, k1e10, kQuietNaN, kQuietNaN, "quiet NaN passes through"},
      {k1e10, kQuietNaN, kQuietNaN, kQuietNaN, ""},
      {kInf, k1e10, kInf, 0x0000000000000000, "inf / 1e10 = inf; 100/inf * 1e10 = +0"},
      {kNegativeInf, k1e10, kNegativeInf, 0x8000000000000000, ""},
      {k1e10, kInf, 0x0000000000000000, kInf, ""},
      {kMinus1e10, kInf, 0x8000000000000000, kNegativeInf, ""},
      {kInf, kInf, kDefaultNaN, kDefaultNaN, "inf / inf; 0 * inf: invalid"},
      {kInf, kNegativeInf, kDefaultNaN, kDefaultNaN, ""},
      {kSignallingNaN, kInf, 0x7FF8000000000001, 0x7FF8000000000001, ""},
      {kSubnormal, k1e10, 0x0000000000000000, kInf, "subnormal: denormal operand, then under/overflow"},
      {k1e10, kSubnormal, kInf, 0x0000000000000000, ""},
  };
  const std::uint16_t kWords[] = {0x037E, 0x037D, 0x037B, 0x0377, 0x036F, 0x035F, 0x0360, 0x0340,
                                  0x027E, 0x007E, 0x1332};
  for (const Case& c : kCases) {
    for (const std::uint16_t cw : kWords) {
      const probe::Result q = ExpectAsMasked(Family::Quotient, c.a, c.b, cw, c.what);
      EXPECT_EQ(q.st0, ToExtended(c.quotient)) << "Quotient " << c.what << std::hex << " cw 0x" << cw;
      const probe::Result p = ExpectAsMasked(Family::PerHundredRatio, c.a, c.b, cw, c.what);
      EXPECT_EQ(p.st0, ToExtended(c.per_hundred)) << "PerHundredRatio " << c.what << std::hex << " cw 0x" << cw;
    }
  }
}

// Zeros and subnormals beside tiny normals, whose exponents lie close enough for the plain
// path: a zero divisor or a subnormal operand must still take the masked computation.
TEST_F(RealUnitFpMasked, ZeroAndSubnormalOperandsBesideTinyNormals) {
  const double kTiny = 1e-300, kSub = std::bit_cast<double>(kSubnormal);
  const std::pair<double, double> kOperands[] = {{kSub, kTiny}, {kTiny, kSub},  {kTiny, 0.0}, {0.0, kTiny},
                                                 {-0.0, kTiny}, {kTiny, -0.0}, {0.0, 0.0},   {kSub, kSub}};
  const std::uint16_t kWords[] = {0x037E, 0x037D, 0x037B, 0x0377, 0x036F, 0x0360, 0x0340, 0x1332};
  for (const auto& [a, b] : kOperands) {
    for (const std::uint16_t cw : kWords) {
      for (const Operation& op : kOperations) {
        const probe::Result r = ExpectAsMasked(op.family, Bits(a), Bits(b), cw, "zero or subnormal");
        MaskedArithmetic own(cw);
        const std::uint64_t expected = op.family == Family::Quotient ? own.Quotient(a, b) : own.PerHundredRatio(a, b);
        EXPECT_EQ(r.st0, ToExtended(expected)) << op.name << "(" << a << ", " << b << ") cw " << std::hex << cw;
      }
    }
  }
}

}  // namespace
}  // namespace zk::test
