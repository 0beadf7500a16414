// Feature mask assembly from CPUID registers.
#include "codecs/cpu.h"

#include <gtest/gtest.h>

#include "codecs/accel.h"

namespace {

TEST(Cpu, EachCpuidBitLandsOnItsFeature) {
  struct Case {
    uint32_t l1_ecx, l1_edx, l7_ebx;
    cpu::Features want;
  } cases[] = {
      {0, 1u << 26, 0, cpu::kSse2},  {1u << 19, 0, 0, cpu::kSse41}, {1u << 20, 0, 0, cpu::kSse42},
      {1u << 25, 0, 0, cpu::kAes},   {1u << 1, 0, 0, cpu::kPclmul}, {0, 0, 1u << 29, cpu::kSha},
      {0, 0, 1u << 5, cpu::kAvx2},   {0, 0, 1u << 8, cpu::kBmi2},   {1u << 9, 0, 0, cpu::kSsse3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpu::features_from({7, c.l1_ecx, c.l1_edx, c.l7_ebx}), c.want);
  }
  EXPECT_EQ(cpu::features_from({7, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}), 0x1FFu);
}

TEST(Cpu, LeavesAboveTheHighestAreNotRead) {
  // Highest leaf 6: the leaf-7 features stay 0 whatever the register holds.
  EXPECT_EQ(cpu::features_from({6, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}),
            0x1FFu & ~(cpu::kSha | cpu::kAvx2 | cpu::kBmi2));
  EXPECT_EQ(cpu::features_from({0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}), 0u);
}

TEST(Cpu, ProbesAgreeWithTheMask) {
  cpu::Features f = cpu::features();
  EXPECT_EQ(cpu::has_aes(), (f & cpu::kAes) != 0);
  EXPECT_EQ(cpu::has_sha(), (f & cpu::kSha) != 0);
  EXPECT_EQ(cpu::has_ssse3(), (f & cpu::kSsse3) != 0);
  EXPECT_EQ(accel::accel_aes(), cpu::has_aes() && cpu::has_ssse3());
  EXPECT_EQ(accel::accel_sha(), cpu::has_sha() && cpu::has_ssse3());
  EXPECT_TRUE(cpu::has_sse2());  // every x86-64 processor
  // Linux saves the AVX registers wherever the processor has them, so the
  // operating-system test never refuses what CPUID offers here.
  EXPECT_EQ(accel::accel_avx2(), cpu::has_avx2());
  EXPECT_EQ(accel::accel_adler(), accel::accel_avx2());
}

}  // namespace
