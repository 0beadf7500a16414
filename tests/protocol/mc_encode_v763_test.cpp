// The encoder and decoder against the real 1.20.1 schema blob: every packet a
// semantic index names encodes from a sample values text and survives a
// round trip through the values rendering; the blob's tricky packets decode
// as the protocol has them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/mc_encode.h"
#include "protocol/mc_schema.h"
#include "protocol/mc_version.h"
#include "protocol/mc_versions.h"
#include "protocol/versions/mc_proto_v763.h"
#include "tests/protocol/mc_schema_asm.h"
#include "tests/protocol/mc_schema_fixtures.h"

using schema_asm::be;
using schema_asm::cat;
using schema_asm::Prog;
using schema_asm::text;
using schema_asm::varint;

namespace {

// Indexes in the order packet_schema takes them, first the connection state, then the direction:
// kSv is for packets sent to the server, kCl for packets sent to the client.
constexpr int kHs = 0, kStatus = 1, kLogin = 2, kPlay = 3;
constexpr int kSv = 0, kCl = 1;

// Builds the version record on the first call and hands out the same object afterwards, so the
// program pointers and wire ids the tests compare come from one lookup.
const mc_version::Version& v763() {
  static mc_version::Version v = [] {
    mc_version::Version r;
    // The record is put in its empty state before the lookup fills it. The lookup's own result is
    // not looked at here; EverySemanticPacketHasASample checks the protocol number instead.
    mc_version::version_empty(r);
    mc_versions::version_by_protocol(763, r);
    return r;
  }();
  return v;
}

// Goes from a semantic index to a schema program in two steps: the index gives this version's wire
// id, and the wire id together with state and direction gives the program. The same wire id can
// mean different packets in different states or directions, so all three must fit.
const uint8_t* program(int sem, int state, int dir) {
  int32_t id = v763().wire_ids[sem];
  // A negative wire id means that 1.20.1 has no such packet. It has to be caught before
  // packet_schema, which is asked for real ids only.
  return id < 0 ? nullptr : v763().ops.packet_schema(state, dir, id);
}

// A UUID in values text is the prefix uuid: and 32 hex digits, which encode to 16 bytes.
const std::string kUuid = "uuid:0123456789abcdef0123456789abcdef";
// The hex: prefix is left out here, so each sample that uses this string writes it just before the
// concatenation.
const std::string kSig(512, 'a');  // 256 bytes in hex

// One encoder input with the place of its packet. The semantic index alone does not choose the
// program: a wrong state or direction here would look up another packet, or none.
struct Sample {
  int sem, state, dir;
  // Values text, one path=value per line. A value of #n sets the length of a list, path?=0 or
  // path?=1 says whether an optional value is there, and hex: introduces raw bytes. Floating-point
  // values can be given by their bits: 0x3f800000 is 1.0 as a float, and 0x4050000000000000 is
  // 64.0 as a double.
  std::string text;
};

// One sample values text per packet that a semantic index names in 1.20.1.
std::vector<Sample> samples() {
  // Many samples are chosen for the branch they take. In packet 34 a previous message with id 0
  // carries a signature and one with id 4 does not, and filterType 2 brings a mask that filterType
  // 0 in packet 87 lacks. Packet 62 names a sound by a nonzero soundId, while soundId 0 in packet
  // 64 is followed by an inline soundEvent. In packet 123, max_present=1 with min_present=0 brings
  // a max and no min. The metadata entries of packet 124 have no count line, because that list
  // ends with a marker byte.
  return {
      {0, kHs, kSv, "protocolVersion=763\nserverHost=\"localhost\"\nserverPort=25565\nnextState=2"},
      {1, kStatus, kSv, ""},
      {2, kStatus, kSv, "time=123"},
      {3, kStatus, kCl, "response=\"{\\x22a\\x22:1}\""},
      {4, kStatus, kCl, "time=-5"},
      {5, kLogin, kSv, "username=\"Steve\"\nplayerUUID=" + kUuid},
      {6, kLogin, kSv, "sharedSecret=hex:0102\nverifyToken=hex:03"},
      {7, kLogin, kSv, "messageId=1\ndata=hex:ab"},
      {9, kLogin, kCl, "reason=\"bye\""},
      {10, kLogin, kCl, "serverId=\"\"\npublicKey=hex:00\nverifyToken=hex:01020304"},
      {11, kLogin, kCl,
       "uuid=" + kUuid + "\nusername=\"Steve\"\nproperties=#1\nproperties[0].name=\"textures\"\n"
       "properties[0].value=\"v\"\nproperties[0].signature?=1\nproperties[0].signature=\"s\""},
      {12, kLogin, kCl, "threshold=256"},
      {13, kLogin, kCl, "messageId=1\nchannel=\"a:b\"\ndata=hex:00"},
      {21, kPlay, kCl, "keepAliveId=42"},
      {22, kPlay, kCl,
       "entityId=1\nisHardcore=false\ngameMode=1\npreviousGameMode=-1\nworldNames=#1\n"
       "worldNames[0]=\"minecraft:overworld\"\ndimensionCodec=hex:0a000000\nworldType=\"minecraft:overworld\"\n"
       "worldName=\"minecraft:overworld\"\nhashedSeed=0\nmaxPlayers=20\nviewDistance=10\nsimulationDistance=10\n"
       "reducedDebugInfo=false\nenableRespawnScreen=true\nisDebug=false\nisFlat=true\n"
       "death.dimensionName=\"minecraft:overworld\"\ndeath.location.x=1\ndeath.location.z=2\n"
       "death.location.y=3\nportalCooldown=0"},
      {23, kPlay, kCl,
       "dimension=\"minecraft:overworld\"\nworldName=\"minecraft:overworld\"\nhashedSeed=0\ngamemode=1\n"
       "previousGamemode=255\nisDebug=false\nisFlat=false\ncopyMetadata=true\nportalCooldown=0"},
      {24, kPlay, kCl, "x=0\ny=0x4050000000000000\nz=0\nyaw=0\npitch=0\nflags=0\nteleportId=1"},
      {25, kPlay, kCl, schema_fixtures::map_chunk_text(64, 2)},
      {27, kPlay, kCl, "chunkX=1\nchunkZ=-1"},
      {28, kPlay, kCl,
       "chunkX=1\nchunkZ=2\nskyLightMask=#1\nskyLightMask[0]=1\nblockLightMask=#0\nemptySkyLightMask=#0\n"
       "emptyBlockLightMask=#0\nskyLight=#1\nskyLight[0]=#2\nskyLight[0]=hex:ffff\nblockLight=#0"},
      {29, kPlay, kCl, "chunkX=0\nchunkZ=0"},
      {30, kPlay, kCl, "location.x=1\nlocation.z=2\nlocation.y=-64\ntype=9"},
      {31, kPlay, kCl,
       "chunkCoordinates.x=1\nchunkCoordinates.z=-1\nchunkCoordinates.y=3\nrecords=#2\nrecords[0]=1\nrecords[1]=2"},
      {32, kPlay, kCl, "location.x=0\nlocation.z=0\nlocation.y=0\naction=9\nnbtData=hex:00"},
      {33, kPlay, kCl, "reason=\"x\""},
      {34, kPlay, kCl,
       "senderUuid=" + kUuid + "\nindex=0\nsignature?=0\nplainMessage=\"hi\"\ntimestamp=1\nsalt=2\n"
       "previousMessages=#2\npreviousMessages[0].id=0\npreviousMessages[0].signature=hex:" + kSig +
       "\npreviousMessages[1].id=4\nunsignedChatContent?=0\nfilterType=2\nfilterTypeMask=#1\n"
       "filterTypeMask[0]=7\ntype=1\nnetworkName=\"n\"\nnetworkTargetName?=0"},
      {38, kPlay, kSv, "teleportId=1"},
      {39, kPlay, kSv, "keepAliveId=1"},
      {40, kPlay, kSv,
       "locale=\"en_us\"\nviewDistance=10\nchatFlags=0\nchatColors=true\nskinParts=127\nmainHand=1\n"
       "enableTextFiltering=false\nenableServerListing=true"},
      {41, kPlay, kSv, "x=0\ny=0\nz=0\nonGround=true"},
      {42, kPlay, kSv, "x=0\ny=0\nz=0\nyaw=0\npitch=0\nonGround=false"},
      {43, kPlay, kSv, "yaw=0\npitch=0\nonGround=true"},
      {44, kPlay, kSv, "channel=\"minecraft:brand\"\ndata=hex:0776616e696c6c61"},
      {45, kPlay, kSv,
       "message=\"hi\"\ntimestamp=1\nsalt=2\nsignature?=1\nsignature=hex:" + kSig +
       "\noffset=0\nacknowledged=hex:000000"},
      {50, kPlay, kCl,
       "entityId=5\nobjectUUID=" + kUuid + "\ntype=54\nx=0\ny=0\nz=0\npitch=0\nyaw=0\nheadPitch=0\n"
       "objectData=1\nvelocity.x=0\nvelocity.y=-10\nvelocity.z=0"},
      {52, kPlay, kCl, "entityId=1\nplayerUUID=" + kUuid + "\nx=0\ny=0\nz=0\nyaw=0\npitch=0"},
      {53, kPlay, kCl, "entityId=1\nx=0\ny=0\nz=0\nyaw=0\npitch=0\nonGround=true"},
      {54, kPlay, kCl, "entityId=1\ndX=1\ndY=-1\ndZ=0\nonGround=true"},
      {55, kPlay, kCl, "entityId=1\ndX=1\ndY=-1\ndZ=0\nyaw=-128\npitch=127\nonGround=true"},
      {56, kPlay, kCl, "entityId=1\nyaw=0\npitch=0\nonGround=true"},
      {57, kPlay, kCl, "entityIds=#2\nentityIds[0]=1\nentityIds[1]=2"},
      {58, kPlay, kCl, "entityId=1\nvelocity.x=0\nvelocity.y=100\nvelocity.z=0"},
      {60, kPlay, kCl,
       "action.add_player=true\naction.update_game_mode=1\naction.update_listed=1\naction.update_latency=1\n"
       "action.update_display_name=1\ndata=#1\ndata[0].uuid=" + kUuid + "\ndata[0].player.name=\"Steve\"\n"
       "data[0].player.properties=#0\ndata[0].gamemode=1\ndata[0].listed=1\ndata[0].latency=5\n"
       "data[0].displayName?=0"},
      {61, kPlay, kCl, "players=#1\nplayers[0]=" + kUuid},
      {62, kPlay, kCl, "sound.soundId=5\nsoundCategory=0\nx=1\ny=2\nz=3\nvolume=0x3f800000\npitch=0x3f800000\nseed=1"},
      {64, kPlay, kCl,
       "soundId=0\nsoundEvent.resource=\"a\"\nsoundEvent.range?=0\nsoundCategory=0\nentityId=1\nvolume=0\n"
       "pitch=0\nseed=0"},
      {65, kPlay, kCl, "flags=3\nsource=1\nsound=\"minecraft:x\""},
      {66, kPlay, kCl, "effectId=1000\nlocation.x=0\nlocation.z=0\nlocation.y=0\ndata=0\nglobal=false"},
      {67, kPlay, kSv, "status=0\nlocation.x=1\nlocation.z=2\nlocation.y=3\nface=1\nsequence=7"},
      {68, kPlay, kSv,
       "hand=0\nlocation.x=0\nlocation.z=0\nlocation.y=0\ndirection=1\ncursorX=0\ncursorY=0\ncursorZ=0\n"
       "insideBlock=false\nsequence=1"},
      {69, kPlay, kSv, "hand=0\nsequence=1"},
      {70, kPlay, kSv, "slotId=3"},
      {71, kPlay, kSv, "hand=0"},
      {72, kPlay, kCl, "age=1\ntime=6000"},
      {73, kPlay, kCl,
       "windowId=0\nstateId=1\nitems=#2\nitems[0].present=false\nitems[1].present=true\nitems[1].itemId=1\n"
       "items[1].itemCount=1\nitems[1].nbtData=hex:00\ncarriedItem.present=false"},
      {74, kPlay, kCl, "windowId=0\nstateId=1\nslot=36\nitem.present=false"},
      {75, kPlay, kSv, "slot=36\nitem.present=true\nitem.itemId=1\nitem.itemCount=64\nitem.nbtData=hex:0a000000"},
      {76, kPlay, kCl, "entityId=1\neffectId=1\namplifier=0\nduration=100\nhideParticles=0\nfactorCodec?=0"},
      {77, kPlay, kCl, "entityId=1\neffectId=1"},
      {79, kPlay, kCl, "windowId=1\ninventoryType=2\nwindowTitle=\"t\""},
      {80, kPlay, kCl, "windowId=1"},
      {81, kPlay, kSv, "windowId=1"},
      {82, kPlay, kSv,
       "windowId=0\nstateId=1\nslot=1\nmouseButton=0\nmode=0\nchangedSlots=#1\nchangedSlots[0].location=1\n"
       "changedSlots[0].item.present=false\ncursorItem.present=false"},
      {83, kPlay, kSv, "entityId=1\nactionId=0\njumpBoost=0"},
      {86, kPlay, kCl, "content=\"{}\"\nisActionBar=false"},
      {87, kPlay, kCl,
       "senderUuid=" + kUuid + "\nindex=0\nsignature?=1\nsignature=hex:" + kSig +
       "\nplainMessage=\"hi\"\ntimestamp=1\nsalt=2\npreviousMessages=#0\nunsignedChatContent?=1\n"
       "unsignedChatContent=\"u\"\nfilterType=0\ntype=1\nnetworkName=\"n\"\nnetworkTargetName?=1\n"
       "networkTargetName=\"t\""},
      {88, kPlay, kCl, "message=\"m\"\ntype=0\nname=\"n\"\ntarget?=0"},
      {89, kPlay, kCl, "text=\"t\""},
      {90, kPlay, kCl, "health=0x41a00000\nfood=20\nfoodSaturation=0"},
      {91, kPlay, kCl, "experienceBar=0\nlevel=1\ntotalExperience=7"},
      {92, kPlay, kCl, "playerId=1\nmessage=\"m\""},
      {93, kPlay, kCl, "reason=3\ngameMode=0x3f800000"},
      {94, kPlay, kCl, "entityId=1\nentityStatus=3"},
      {95, kPlay, kSv,
       "command=\"tp\"\ntimestamp=1\nsalt=2\nargumentSignatures=#1\nargumentSignatures[0].argumentName=\"a\"\n"
       "argumentSignatures[0].signature=hex:" + kSig + "\nmessageCount=0\nacknowledged=hex:000000"},
      {96, kPlay, kSv, "actionId=0"},
      {97, kPlay, kSv, "target=1\nmouse=2\nx=0\ny=0\nz=0\nhand=0\nsneaking=false"},
      {98, kPlay, kCl,
       "entityId=1\nsourceTypeId=0\nsourceCauseId=0\nsourceDirectId=0\nsourcePosition.x=0\n"
       "sourcePosition.y=0\nsourcePosition.z=0"},
      {99, kPlay, kCl, "entityId=1\nyaw=0"},
      {100, kPlay, kCl, "biomes=#1\nbiomes[0].position.z=1\nbiomes[0].position.x=2\nbiomes[0].data=hex:00"},
      {101, kPlay, kCl, "text=\"t\""},
      {102, kPlay, kCl, "text=\"t\""},
      {103, kPlay, kCl, "fadeIn=10\nstay=70\nfadeOut=20"},
      {104, kPlay, kCl, "reset=true"},
      {105, kPlay, kCl, "entityUUID=" + kUuid + "\naction=0\ntitle=\"t\"\nhealth=0x3f800000\ncolor=1\ndividers=0\nflags=0"},
      {106, kPlay, kCl, "position=1\nname=\"n\""},
      {107, kPlay, kCl, "name=\"n\"\naction=0\ndisplayText=\"d\"\ntype=0"},
      {108, kPlay, kCl, "itemName=\"i\"\naction=0\nscoreName=\"s\"\nvalue=5"},
      {109, kPlay, kCl,
       "transactionId=1\nstart=0\nlength=2\nmatches=#1\nmatches[0].match=\"tp\"\nmatches[0].tooltip?=0"},
      {110, kPlay, kSv, "transactionId=1\ntext=\"/t\""},
      {111, kPlay, kCl, "header=\"h\"\nfooter=\"f\""},
      {112, kPlay, kCl, "windowId=1\nproperty=0\nvalue=5"},
      {113, kPlay, kCl,
       "windowId=1\ntrades=#1\ntrades[0].inputItem1.present=true\ntrades[0].inputItem1.itemId=1\n"
       "trades[0].inputItem1.itemCount=1\ntrades[0].inputItem1.nbtData=hex:00\ntrades[0].outputItem.present=false\n"
       "trades[0].inputItem2.present=false\ntrades[0].tradeDisabled=false\ntrades[0].nbTradeUses=0\n"
       "trades[0].maximumNbTradeUses=9\ntrades[0].xp=1\ntrades[0].specialPrice=0\ntrades[0].priceMultiplier=0\n"
       "trades[0].demand=0\nvillagerLevel=1\nexperience=0\nisRegularVillager=true\ncanRestock=true"},
      {114, kPlay, kCl, "windowId=1\nnbSlots=2\nentityId=5"},
      {115, kPlay, kSv, "windowId=1\nenchantment=0"},
      {116, kPlay, kSv, "name=\"n\""},
      {117, kPlay, kSv, "slot=0"},
      {118, kPlay, kCl, "entityId=1\nlocation.x=0\nlocation.z=0\nlocation.y=0\ndestroyStage=5"},
      {119, kPlay, kCl, "location.x=0\nlocation.z=0\nlocation.y=64\nangle=0"},
      {120, kPlay, kCl, "flags=15\nflyingSpeed=0x3d4ccccd\nwalkingSpeed=0x3dcccccd"},
      {121, kPlay, kSv, "onGround=true"},
      {122, kPlay, kCl, "sequenceId=1"},
      {123, kPlay, kCl,
       "nodes=#2\nnodes[0].flags.unused=0\nnodes[0].flags.has_custom_suggestions=0\n"
       "nodes[0].flags.has_redirect_node=0\nnodes[0].flags.has_command=0\nnodes[0].flags.command_node_type=0\n"
       "nodes[0].children=#1\nnodes[0].children[0]=1\nnodes[1].flags.unused=0\n"
       "nodes[1].flags.has_custom_suggestions=0\nnodes[1].flags.has_redirect_node=0\nnodes[1].flags.has_command=1\n"
       "nodes[1].flags.command_node_type=2\nnodes[1].children=#0\nnodes[1].extraNodeData.name=\"n\"\n"
       "nodes[1].extraNodeData.parser=3\nnodes[1].extraNodeData.properties.flags.unused=0\n"
       "nodes[1].extraNodeData.properties.flags.max_present=1\nnodes[1].extraNodeData.properties.flags.min_present=0\n"
       "nodes[1].extraNodeData.properties.max=100\nrootIndex=0"},
      {124, kPlay, kCl,
       "entityId=1\nmetadata[0].key=0\nmetadata[0].type=0\nmetadata[0].value=0\nmetadata[1].key=2\n"
       "metadata[1].type=6\nmetadata[1].value?=1\nmetadata[1].value=\"name\"\nmetadata[2].key=8\n"
       "metadata[2].type=17\nmetadata[2].value.particleId=14\nmetadata[2].value.data.red=0\n"
       "metadata[2].value.data.green=0\nmetadata[2].value.data.blue=0\nmetadata[2].value.data.scale=0x3f800000"},
      {125, kPlay, kCl, "collectedEntityId=1\ncollectorEntityId=2\npickupItemCount=1"},
      {126, kPlay, kCl, "entityId=1\nheadYaw=0"},
  };
}

// The hand-assembled fixtures are the blob's own programs, byte for byte.
TEST(Schema763, ProgramsMatchTheAssembledFixtures) {
  // The fixture is assembled by hand in the test helpers, so agreement here shows that tests which
  // run on fixtures exercise the same programs as the real blob.
  Prog sp = schema_fixtures::set_protocol();
  const uint8_t* real = program(0, kHs, kSv);
  // The fixture's size decides how many bytes are read from the blob, so a blob program that went
  // on past the fixture's end would still compare equal.
  EXPECT_EQ(Prog(real, real + sp.size()), sp);
  // Pins where the handshake program sits in the blob. Adding or resizing anything placed before
  // it moves this offset, and the number then has to be updated along with the blob.
  EXPECT_EQ(real - mc_proto_v763::blob_base(), 2735);
  Prog item = schema_fixtures::item_stack();
  // The item stack program is shared between packets and has no wire id of its own, so it is
  // reached by its offset of 8 from the blob's start and not through program().
  const uint8_t* shared = mc_proto_v763::blob_base() + 8;
  EXPECT_EQ(Prog(shared, shared + item.size()), item);
}

// Keeps samples() complete: an index that gains a wire id in this version fails here until a
// sample is added. The opposite mistake, a sample for an index without a wire id, is caught by the
// null check in RoundTripOfEverySemanticPacket.
TEST(Schema763, EverySemanticPacketHasASample) {
  std::set<int> sampled;
  for (const Sample& s : samples()) sampled.insert(s.sem);
  // Runs over the whole index range and not over the samples, since only that can reveal a missing
  // one. Gaps in the list, such as 8 and 26, are fine as long as their wire id is negative.
  for (int sem = 0; sem < mc_version::kSemIdCount; sem++) {
    if (v763().wire_ids[sem] >= 0) {
      EXPECT_TRUE(sampled.count(sem)) << "no sample for index " << sem;
    }
  }
  // Shows that v763() holds the intended version. Without this, an empty record with no wire ids
  // could let the loop above pass with nothing checked.
  EXPECT_EQ(v763().protocol, 763);
}

// Encode each sample, render it in values mode, encode the rendering again.
TEST(Schema763, RoundTripOfEverySemanticPacket) {
  // The bytes of the two encodings are compared, not the two texts, because a sample may be
  // written more loosely than the rendering. Packet 97, for example, has x=0 in its sample and is
  // rendered as x=0x00000000, and packet 60 writes some flags as 1 where the rendering says true.
  for (const Sample& s : samples()) {
    const uint8_t* prog = program(s.sem, s.state, s.dir);
    // Stops the test at once, as the encoder and the walker below both need a program to run.
    ASSERT_NE(prog, nullptr) << s.sem;
    bytes::Bytes first = bytes::bytes_new();
    textbuf::Buf err;
    // A failed encode ends the test here, since the bytes it leaves behind are not worth
    // rendering. The encoder's message is added to the failure output next to the semantic index.
    ASSERT_TRUE(mc_encode::encode(prog, s.text, first, &err)) << s.sem << ": " << textbuf::buf_view(err);
    textbuf::Buf rendered;
    // The walk has to accept the encoder's own output before its text can serve as the second
    // input.
    ASSERT_TRUE(mc_schema::walk_values(prog, first, rendered)) << s.sem;
    bytes::Bytes second = bytes::bytes_new();
    // This is an EXPECT and not an ASSERT, so after a failure the byte comparison still runs and
    // the buffers of this sample are still released. The rendered text is printed because it is
    // the input that was refused.
    EXPECT_TRUE(mc_encode::encode(prog, textbuf::buf_view(rendered), second, &err))
        << s.sem << ": " << textbuf::buf_view(err) << "\n" << textbuf::buf_view(rendered);
    // Lengths are passed along with the pointers, so a second encoding that is merely a prefix of
    // the first does not count as equal.
    EXPECT_TRUE(bytes::bytes_span_eq(bytes::bytes_ptr(first), bytes::bytes_len(first), bytes::bytes_ptr(second),
                                     bytes::bytes_len(second)))
        << s.sem << "\n" << textbuf::buf_view(rendered);
    // These buffers are released by hand, and each pass of the loop makes its own set, so every
    // one created above needs its free here.
    bytes::bytes_free(first);
    bytes::bytes_free(second);
    textbuf::buf_free(err);
    textbuf::buf_free(rendered);
  }
}

// Decodes a raw packet body to values text. The outcome goes to ok and the text is returned either
// way, so after a failed walk the result may be whatever had been written up to that point and
// should not be relied on.
std::string values_of(int sem, int state, int dir, const Prog& body, bool* ok) {
  bytes::Bytes r = bytes::bytes_new();
  // The body holds the fields only, without the packet id, because the program has already been
  // chosen by that id.
  bytes::put_raw(r, body.data(), body.size());
  textbuf::Buf out;
  *ok = mc_schema::walk_values(program(sem, state, dir), r, out);
  // The text is copied into a string of its own before buf_free, since the view points into the
  // buffer that is about to go.
  std::string s(textbuf::buf_view(out));
  textbuf::buf_free(out);
  bytes::bytes_free(r);
  return s;
}

// Feeds hand-written bodies to the decoder where one byte decides what follows or whether the body
// is valid at all. The round trip cannot cover the refusals, as it starts from bytes the encoder
// made.
TEST(Schema763, PacketsThatBranch) {
  // Sixteen equal bytes, so the rendering is simply 32 ones and a shift by whole bytes inside the
  // UUID would go unnoticed; the fields after it reveal such a shift.
  Prog uuid = Prog(16, 0x11);
  struct Case {
    const char* what;
    int sem, state, dir;
    // Reading the player_info body: 0x04 sets the third flag, as flags are listed from the lowest
    // bit up, which is update_game_mode. Then come one entry, its UUID and the game mode 3, and
    // the fields of the unset flags are absent. In use_entity, mouse=2 brings x, y, z and a hand,
    // while mouse=1 goes straight to sneaking, so three bytes are a whole packet. In
    // scoreboard_score, action 1 leaves out the value.
    Prog body;
    // False covers several kinds of refusal: a presence byte other than 0 or 1, with or without a
    // UUID behind it; bytes left over after the last field; and a metadata list that runs out
    // before its 0xff end marker. An empty list is the marker alone, so the body 7, 0xff is valid
    // and renders just the entity id.
    bool ok;
    const char* values;  // null: not compared
  } cases[] = {
      {"login_start without uuid", 5, kLogin, kSv, cat({{5}, text("Steve"), {0}}), true,
       "username=\"Steve\"\nplayerUUID?=0\n"},
      {"login_start presence 2", 5, kLogin, kSv, cat({{5}, text("Steve"), {2}}), false, nullptr},
      {"login_start presence 2 with uuid", 5, kLogin, kSv, cat({{5}, text("Steve"), {2}, uuid}), false, nullptr},
      {"set_protocol with a trailing byte", 0, kHs, kSv, cat({varint(763), {1}, text("a"), be(1, 2), {1}, {0}}),
       false, nullptr},
      {"entity_metadata empty", 124, kPlay, kCl, {7, 0xff}, true, "entityId=7\n"},
      {"entity_metadata unterminated", 124, kPlay, kCl, {7, 0, 0, 5}, false, nullptr},
      {"player_info update_game_mode only", 60, kPlay, kCl, cat({{0x04, 1}, uuid, {3}}), true,
       "action.add_player=false\naction.initialize_chat=false\naction.update_game_mode=true\n"
       "action.update_listed=false\naction.update_latency=false\naction.update_display_name=false\n"
       "data=#1\ndata[0].uuid=uuid:11111111111111111111111111111111\ndata[0].gamemode=3\n"},
      {"stop_sound both", 65, kPlay, kCl, cat({{3, 1, 2}, text("ab")}), true, "flags=3\nsource=1\nsound=\"ab\"\n"},
      {"stop_sound neither", 65, kPlay, kCl, {0}, true, "flags=0\n"},
      {"stop_sound neither, extra byte", 65, kPlay, kCl, {0, 1}, false, nullptr},
      {"use_entity interact at", 97, kPlay, kSv, cat({{1, 2}, be(0, 4), be(0, 4), be(0, 4), {1, 0}}), true,
       "target=1\nmouse=2\nx=0x00000000\ny=0x00000000\nz=0x00000000\nhand=1\nsneaking=false\n"},
      {"use_entity attack", 97, kPlay, kSv, {1, 1, 1}, true, "target=1\nmouse=1\nsneaking=true\n"},
      {"scoreboard_score remove", 108, kPlay, kCl, cat({{1}, text("i"), {1, 1}, text("s")}), true,
       "itemName=\"i\"\naction=1\nscoreName=\"s\"\n"},
  };
  // All cases run even when one fails, and the what text tells them apart in the output.
  for (const Case& c : cases) {
    bool ok = false;
    std::string v = values_of(c.sem, c.state, c.dir, c.body, &ok);
    EXPECT_EQ(ok, c.ok) << c.what;
    // The refused cases leave values null, so the text produced before a refusal is not fixed by
    // this test.
    if (c.values) {
      EXPECT_EQ(v, c.values) << c.what;
    }
  }
}

// Checks that field_range turns a path into a byte offset and length within the packet body.
// Offsets count from the first byte after the packet id, as the bodies here do not contain it.
TEST(Schema763, FieldLookups) {
  struct Case {
    int sem, state, dir;
    Prog body;
    // A path resolves only if the field covers whole bytes that can be addressed by themselves.
    // The packed location has a range of 8 bytes, but its x is a group of bits inside them and has
    // none. An item likewise resolves as a whole, while item.itemId does not.
    const char* path;
    bool ok;
    // For a string the range leaves out the length prefix: Steve starts at 1 and is 5 long. For
    // nextState the start is 2 bytes of varint 763, 1 of string length, 1 of text and 2 of port,
    // which makes 6. The item follows a 2-byte slot and spans presence, id, count and an empty NBT
    // byte, hence start 2 and length 4.
    uint64_t start, len;
  } cases[] = {
      {67, kPlay, kSv, cat({{0}, be(0x123456789abcdef0ull, 8), {1, 9}}), "location", true, 1, 8},
      {67, kPlay, kSv, cat({{0}, be(0x123456789abcdef0ull, 8), {1, 9}}), "location.x", false, 0, 0},
      {5, kLogin, kSv, cat({{5}, text("Steve"), {0}}), "username", true, 1, 5},
      {0, kHs, kSv, cat({varint(763), {1}, text("a"), be(1, 2), {2}}), "nextState", true, 6, 1},
      {75, kPlay, kSv, cat({be(36, 2), {1, 1, 64, 0}}), "item", true, 2, 4},
      {75, kPlay, kSv, cat({be(36, 2), {1, 1, 64, 0}}), "item.itemId", false, 0, 0},
  };
  for (const Case& c : cases) {
    bytes::Bytes r = bytes::bytes_new();
    bytes::put_raw(r, c.body.data(), c.body.size());
    // Set to zero for each case so that no result can be carried over from the case before.
    uint64_t start = 0, len = 0;
    bool ok = mc_schema::field_range(program(c.sem, c.state, c.dir), c.path, r, &start, &len);
    EXPECT_EQ(ok, c.ok) << c.path;
    // The range is compared only after a successful lookup. The zeros in the failing rows are
    // fillers, and what field_range leaves in its outputs on failure is not pinned.
    if (ok) {
      EXPECT_EQ(start, c.start) << c.path;
      EXPECT_EQ(len, c.len) << c.path;
    }
    bytes::bytes_free(r);
  }
}

}  // namespace
