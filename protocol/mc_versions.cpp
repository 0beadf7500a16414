/*
 * Maps a protocol number to the function that builds its version record, through one constant
 * table. version_by_protocol searches the table by number, while version_count and
 * version_protocol_at let a caller walk it by index. The table is never written, so the calls need
 * no set-up and no order among them.
 */
#include "protocol/mc_versions.h"

#include "protocol/versions/mc_proto_v47.h"
#include "protocol/versions/mc_proto_v340.h"
#include "protocol/versions/mc_proto_v498.h"
#include "protocol/versions/mc_proto_v578.h"
#include "protocol/versions/mc_proto_v735.h"
#include "protocol/versions/mc_proto_v736.h"
#include "protocol/versions/mc_proto_v754.h"
#include "protocol/versions/mc_proto_v755.h"
#include "protocol/versions/mc_proto_v756.h"
#include "protocol/versions/mc_proto_v757.h"
#include "protocol/versions/mc_proto_v758.h"
#include "protocol/versions/mc_proto_v759.h"
#include "protocol/versions/mc_proto_v760.h"
#include "protocol/versions/mc_proto_v761.h"
#include "protocol/versions/mc_proto_v762.h"
#include "protocol/versions/mc_proto_v763.h"
#include "protocol/versions/mc_proto_v764.h"
#include "protocol/versions/mc_proto_v767.h"
#include "protocol/versions/mc_proto_v769.h"
#include "protocol/versions/mc_proto_v770.h"
#include "protocol/versions/mc_proto_v772.h"
#include "protocol/versions/mc_proto_v774.h"
#include "protocol/versions/mc_proto_v775.h"

namespace mc_versions {

namespace {

// Pairs the lookup key with the builder that fills the caller's record. The number must match the
// module beside it, as nothing here compares it with the protocol the builder stores.
struct Row {
  int32_t protocol;
  mc_version::Version& (*make)(mc_version::Version& out);
};

// Oldest first.
constexpr Row kCatalogue[] = {
    {47, mc_proto_v47::version_make},
    {340, mc_proto_v340::version_make},
    {498, mc_proto_v498::version_make},
    {578, mc_proto_v578::version_make},
    {735, mc_proto_v735::version_make},
    {736, mc_proto_v736::version_make},
    {754, mc_proto_v754::version_make},
    {755, mc_proto_v755::version_make},
    {756, mc_proto_v756::version_make},
    {757, mc_proto_v757::version_make},
    {758, mc_proto_v758::version_make},
    {759, mc_proto_v759::version_make},
    {760, mc_proto_v760::version_make},
    {761, mc_proto_v761::version_make},
    {762, mc_proto_v762::version_make},
    {763, mc_proto_v763::version_make},
    {764, mc_proto_v764::version_make},
    {767, mc_proto_v767::version_make},
    {769, mc_proto_v769::version_make},
    {770, mc_proto_v770::version_make},
    {772, mc_proto_v772::version_make},
    {774, mc_proto_v774::version_make},
    {775, mc_proto_v775::version_make},
};

// Taken from the array itself, so a new row changes the count and the index check with it.
constexpr int32_t kCount = static_cast<int32_t>(sizeof kCatalogue / sizeof kCatalogue[0]);

}  // namespace

// Only an exact match counts, with no fall back to a neighbour: 764 is found, but 765 gives false
// although 764 and 767 are both present. The search does not depend on the order of the rows.
bool version_by_protocol(int32_t protocol, mc_version::Version& out) {
  for (const Row& row : kCatalogue) {
    if (row.protocol == protocol) {
      row.make(out);
      return true;
    }
  }
  return false;
}

int32_t version_count() { return kCount; }

// The range is tested before the table is read, so a negative index never reaches it. Index 0
// gives 47, 22 gives 775 and 23 gives -1.
int32_t version_protocol_at(int32_t index) {
  return index < 0 || index >= kCount ? -1 : kCatalogue[index].protocol;
}

}  // namespace mc_versions
