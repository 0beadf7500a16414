// cpu: which x86-64 instruction-set extensions this processor reports.
//
// features() executes CPUID every time it is asked (leaves 0, 1 and 7,
// subleaf 0) and returns one bit mask; nothing is cached, so the answer never
// goes stale and costs about a microsecond. Leaves above the highest leaf the
// processor reports are not read and their bits stay 0. Only the CPUID bits
// are reported: operating-system support for wider registers is not checked.
// On a non-x86 build every answer is 0.
#pragma once

#include <cstdint>

namespace cpu {

using Features = uint32_t;

constexpr Features kSse2 = 1u << 0;
constexpr Features kSse41 = 1u << 1;
constexpr Features kSse42 = 1u << 2;
constexpr Features kAes = 1u << 3;
constexpr Features kPclmul = 1u << 4;
constexpr Features kSha = 1u << 5;
constexpr Features kAvx2 = 1u << 6;
constexpr Features kBmi2 = 1u << 7;
constexpr Features kSsse3 = 1u << 8;

// The feature mask, read afresh.
Features features();

bool has_sse2();
bool has_sse41();
bool has_sse42();
bool has_aes();
bool has_pclmul();
bool has_sha();
bool has_avx2();
bool has_bmi2();
bool has_ssse3();

// Mask computation from raw CPUID registers, separated so that a processor
// with a low highest leaf can be modelled. max_leaf is leaf 0's EAX.
struct CpuidRegs {
  uint32_t max_leaf;
  uint32_t leaf1_ecx, leaf1_edx;
  uint32_t leaf7_ebx;
};
Features features_from(const CpuidRegs& r);

}  // namespace cpu
