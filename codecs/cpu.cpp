/*
 * Builds a feature mask from CPUID: read_cpuid collects the raw registers, features_from maps them
 * through kSources, and each has_ function tests one bit of a newly read mask.
 */
#include "codecs/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define ROZEDE_X86 1
#endif

namespace cpu {

namespace {

// One row per feature: where CPUID keeps it and which bit of the mask it fills.
enum class Reg { l1_ecx, l1_edx, l7_ebx };
struct Source {
  Reg reg;
  uint32_t cpuid_bit;
  Features mask;
};
constexpr Source kSources[] = {
    {Reg::l1_edx, 26, kSse2},  {Reg::l1_ecx, 19, kSse41}, {Reg::l1_ecx, 20, kSse42},
    {Reg::l1_ecx, 25, kAes},   {Reg::l1_ecx, 1, kPclmul}, {Reg::l7_ebx, 29, kSha},
    {Reg::l7_ebx, 5, kAvx2},   {Reg::l7_ebx, 8, kBmi2},   {Reg::l1_ecx, 9, kSsse3},
};

CpuidRegs read_cpuid() {
  // Zeroed first, so leaves that are not read, or a non-x86 build, yield no features.
  CpuidRegs r{};
#ifdef ROZEDE_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(0, 0, a, b, c, d);
  r.max_leaf = a;
  if (r.max_leaf >= 1) {
    __cpuid_count(1, 0, a, b, c, d);
    r.leaf1_ecx = c;
    r.leaf1_edx = d;
  }
  // Asking for a leaf above the maximum can return another leaf's data, which would pass for
  // feature bits.
  if (r.max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    r.leaf7_ebx = b;
  }
#endif
  return r;
}

bool has(Features f) { return (features() & f) != 0; }

}  // namespace

Features features_from(const CpuidRegs& r) {
  uint32_t l1_ecx = r.max_leaf >= 1 ? r.leaf1_ecx : 0;
  uint32_t l1_edx = r.max_leaf >= 1 ? r.leaf1_edx : 0;
  uint32_t l7_ebx = r.max_leaf >= 7 ? r.leaf7_ebx : 0;
  Features out = 0;
  for (const Source& s : kSources) {
    // The final branch catches every other Reg, so a new enumerator needs its own case or it would
    // read leaf 7 EBX.
    uint32_t reg = s.reg == Reg::l1_ecx ? l1_ecx : s.reg == Reg::l1_edx ? l1_edx : l7_ebx;
    // For AVX2, an l7_ebx of 0x20 shifted right by 5 gives 1, so out gains 64.
    if ((reg >> s.cpuid_bit) & 1u) out |= s.mask;
  }
  return out;
}

Features features() { return features_from(read_cpuid()); }

bool has_sse2() { return has(kSse2); }
bool has_sse41() { return has(kSse41); }
bool has_sse42() { return has(kSse42); }
bool has_aes() { return has(kAes); }
bool has_pclmul() { return has(kPclmul); }
bool has_sha() { return has(kSha); }
bool has_avx2() { return has(kAvx2); }
bool has_bmi2() { return has(kBmi2); }
bool has_ssse3() { return has(kSsse3); }

}  // namespace cpu
